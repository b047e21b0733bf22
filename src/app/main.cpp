#include "ostrelin.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Ostrelin window;
    window.show();
    return app.exec();
}
