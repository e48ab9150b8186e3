#pragma once
// The kinds of widget the main window is built of, each placed by its rectangle in
// twips and named by the object name that tests and screen readers find it by.

#include <QRect>
#include <QString>

class QFont;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// A frame with a bold caption that leaves its children's font alone.
QGroupBox* NewFrame(QWidget* parent, const QString& name, const QString& caption, QRect twips);
// The caption before a field, right-aligned, in the bold of font.
QLabel* NewFieldLabel(QWidget* parent, const QString& name, const QString& caption, QRect twips,
                      const QFont& font);
// A one-line field in font; drops are the window's to allow.
QLineEdit* NewLineEdit(QWidget* parent, const QString& name, QRect twips, const QFont& font);
// A button that Enter does not click.
QPushButton* NewButton(QWidget* parent, const QString& name, const QString& caption, QRect twips);
// A picture scaled to its place.
QLabel* NewPicture(QWidget* parent, const QString& name, const QString& image, QRect twips);
