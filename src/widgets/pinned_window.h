// A window the user cannot close, minimise or resize, which stays above every other window and
// stands in the middle of the screen: the countdown windows of both programs.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QCloseEvent;

namespace widgets {

// The top-left corner that centres a window of `size` on `screen`: half the screen's width
// minus half the window's width (each half rounded down), and the same for the height.
QPoint centred_on_screen(QRect screen, QSize size);

class PinnedWindow : public QWidget {
public:
    // A top-level window of its own, owned by `owner` (which may be hidden), filled with
    // `background`.
    PinnedWindow(QWidget* owner, const QColor& background);

    // Fixes the window's size and centres it on the primary screen. The size grows where the
    // window's content needs more room than that for its font.
    void fix_size_centred(int width, int height);

    // Closes the window for good. A dialog still open over it (a password prompt waiting in its
    // own event loop) ends as cancelled first, so the code waiting for it finds the window gone.
    void dismiss();

protected:
    // Title-bar button and Alt+F4 do nothing; only the program closes the window (dismiss).
    void closeEvent(QCloseEvent* event) override;
    // A window manager that minimises the window anyway (a key, a taskbar's menu, "iconify"
    // sent by another program) sees it back at once, normal and on top.
    void changeEvent(QEvent* event) override;
};

}  // namespace widgets
