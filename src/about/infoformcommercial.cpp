#include "about/infoformcommercial.h"
// Placeholder until this part lands.
void ShowAbout() {}
