// The advance notice: a small window at the bottom right of the screen that tells the child what
// is coming, without taking the keyboard from what they are doing.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>

class QPushButton;

namespace monitor {

inline constexpr const char* NOTICE_WINDOW_TITLE = "Kivo お知らせ";
inline constexpr const char* ASK_FOR_MORE_TIME_TEXT = "延長をお願いする...";
inline constexpr int NOTICE_SHOWN_MS = 15000;
// How often a shown notice makes sure it is still on top.
inline constexpr int NOTICE_RAISE_MS = 500;

class NoticeWindow : public QWidget {
public:
    // `ask_for_more_time` runs when the child presses "延長をお願いする...", after the notice
    // has gone.
    explicit NoticeWindow(std::function<void()> ask_for_more_time);
    // Shows the text, replacing what was shown; it closes by itself after 15 seconds.
    void show_notice(const QString& text);
    QString text() const { return label_->text(); }
    QPushButton* ask_button() const { return ask_button_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void place();

    QLabel* label_;
    QPushButton* ask_button_;
    QTimer close_timer_;
    QTimer raise_timer_;
};

}  // namespace monitor
