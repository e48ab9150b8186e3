#pragma once
// The about window behind "&Info".

#include <QDialog>

// Opens the about window, not modal; brings it forward when it is already open.
void ShowAbout();
