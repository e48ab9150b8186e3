#pragma once
// The about window behind "&Info".

#include <QDialog>

#include <array>

class QFrame;
class QLabel;
class QPushButton;

class InfoFormCommercial : public QDialog
{
    Q_OBJECT
public:
    explicit InfoFormCommercial(QWidget* parent = nullptr);

    // Title, button captions, placement and the label text, fresh for each opening.
    void Load();

    // The label's text as assembled, paragraphs separated by two carriage returns.
    QString LabelCaption() const { return m_caption; }

    // Label index 0 only; Btn indexes 1 (web site) and 3 (close).
    std::array<QLabel*, 1> Label{};
    QLabel* Image1 = nullptr;
    QFrame* Line1 = nullptr;
    std::array<QPushButton*, 4> Btn{};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Btn_Click(int index);

    QString m_caption;
};

// Opens the about window, not modal; brings it forward when it is already open.
void ShowAbout();
// The open about window, or nullptr when it is closed.
InfoFormCommercial* OpenAboutWindow();

// The text of the about window's label: product, version, tagline and the series sentence.
QString AboutLabelText();
