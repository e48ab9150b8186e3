#include "app/twipswidgets.h"

#include "desktop/twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QRect Placed(QRect twips)
{
    return TwipsRect(twips.x(), twips.y(), twips.width(), twips.height());
}

} // namespace

QGroupBox* NewFrame(QWidget* parent, const QString& name, const QString& caption, QRect twips)
{
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(Placed(twips));
    // The bold caption must not make the children bold.
    box->setStyleSheet(
        QStringLiteral("QGroupBox { font-weight: bold; font-family: Arial; font-size: 9.75pt; }"));
    return box;
}

QLabel* NewFieldLabel(QWidget* parent, const QString& name, const QString& caption, QRect twips,
                      const QFont& font)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    QFont bold(font);
    bold.setPointSizeF(8.25);
    bold.setBold(true);
    label->setFont(bold);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(Placed(twips));
    return label;
}

QLineEdit* NewLineEdit(QWidget* parent, const QString& name, QRect twips, const QFont& font)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFont(font);
    edit->setGeometry(Placed(twips));
    edit->setAcceptDrops(false);
    return edit;
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& caption, QRect twips)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(Placed(twips));
    button->setAutoDefault(false);
    return button;
}

QLabel* NewPicture(QWidget* parent, const QString& name, const QString& image, QRect twips)
{
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(image));
    if (twips.isValid())
        picture->setGeometry(Placed(twips));
    return picture;
}
