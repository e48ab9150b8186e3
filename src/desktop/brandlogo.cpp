#include "desktop/brandlogo.h"
// Placeholder until this part lands.
void PlaceBrandLogos(QWidget&) {}
