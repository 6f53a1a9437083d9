// The yardstick for start-up times: the least a Qt Widgets program does before its window is
// shown, with the settings application's window size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt bare window"));
    window.resize(1020, 720);
    window.show();
    return QApplication::exec();
}
