// A plain window for the tests under a real window manager: it stands for a full-screen game or
// video (solid blue, so a picture tells it from Kivo's windows) and writes every key it receives
// to standard output, one line each ("key a").
// Usage: key_window TITLE [--fullscreen]
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

class KeyWindow final : public QWidget {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        std::printf("key %s\n", event->text().toUtf8().constData());
        std::fflush(stdout);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0, 0, 255));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: key_window TITLE [--fullscreen]\n");
        return 2;
    }
    KeyWindow window;
    window.setWindowTitle(arguments.at(1));
    window.resize(400, 300);
    if (arguments.contains(QStringLiteral("--fullscreen"))) {
        window.showFullScreen();
    } else {
        window.show();
    }
    window.activateWindow();
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
