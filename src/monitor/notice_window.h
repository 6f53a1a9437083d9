// The advance notice: a small window at the bottom right of the screen that tells the child what
// is coming, without taking the keyboard from what they are doing.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace monitor {

inline constexpr const char* NOTICE_WINDOW_TITLE = "Kivo お知らせ";
inline constexpr int NOTICE_SHOWN_MS = 15000;
// How often a shown notice makes sure it is still on top.
inline constexpr int NOTICE_RAISE_MS = 500;

class NoticeWindow : public QWidget {
public:
    NoticeWindow();
    // Shows the text, replacing what was shown; it closes by itself after 15 seconds.
    void show_notice(const QString& text);
    QString text() const { return label_->text(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void place();

    QLabel* label_;
    QTimer close_timer_;
    QTimer raise_timer_;
};

}  // namespace monitor
