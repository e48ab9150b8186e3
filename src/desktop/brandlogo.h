#pragma once
// The partner logo in the button row, put in the place of Image1.

class QWidget;

// window must hold picture controls named "Image1" and "Image2".
void PlaceBrandLogos(QWidget& window);
