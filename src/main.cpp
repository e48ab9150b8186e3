#include "app/form1.h"
#include "desktop/platform.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProductName);
    InstallGermanLocale(app);
    QApplication::setQuitOnLastWindowClosed(false);

    Form1 form;
    form.Load();
    return QApplication::exec();
}
