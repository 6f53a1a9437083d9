// The tray icon's view on Qt's offscreen platform, which has no tray: where a desktop offers
// none, the monitor shows nothing and says nothing. The icon in a real tray is tested with the
// real Kivo under Xvfb (tests/e2e/kivo_tray_e2e_test.cpp).
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <string>
#include <vector>

#include "monitor/time_left_tray.h"
#include "widgets/program_icon.h"

namespace {

// Every warning Qt or our code sends through Qt's message handler while an instance lives.
class CapturedWarnings {
public:
    CapturedWarnings() {
        captured().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type != QtDebugMsg && type != QtInfoMsg) {
                    captured().push_back(message.toStdString());
                }
            });
    }
    ~CapturedWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& captured() {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    QtMessageHandler previous_;
};

TEST(TimeLeftTray, WithoutATrayShowsNothingAndSaysNothingWhateverTheLines) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    const CapturedWarnings warnings;
    monitor::TimeLeftTray tray{[] {}};
    const std::vector<std::vector<std::string>> updates = {
        {"今日の残り時間：35分", "次の制限：22:00"},
        {"今日の残り時間：35分", "次の制限：22:00"},
        {"今日の残り時間：上限なし", "次の制限：22:00", "一時許可：21:30まで"},
        {},
        {"今日の残り時間：34分", "次の制限：--:--"},
    };
    for (const auto& lines : updates) {
        tray.show_lines(lines);
        EXPECT_FALSE(tray.shown());
        EXPECT_TRUE(tray.menu_texts().isEmpty());
    }
    EXPECT_TRUE(CapturedWarnings::captured().empty()) << CapturedWarnings::captured().front();
}

// The bitmaps the build drew from the SVG are all in the program: a tray, a title bar and a task
// bar each find one of their size, and each shows the shield (blue at its edge, the white clock
// face in its middle), not an empty square.
TEST(ProgramIcon, HoldsTheShieldAtEverySizeThePlacesAskFor) {
    const QIcon icon = widgets::program_icon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Left of the hands, which point up and to the right.
        const QColor middle = image.pixelColor(size * 25 / 64, size * 31 / 64);
        EXPECT_GT(middle.lightness(), 200) << "the clock face";
        const QColor side = image.pixelColor(size * 3 / 16, size / 4);
        EXPECT_GT(side.blue(), side.red() + 60) << "the blue shield";
        EXPECT_EQ(image.pixelColor(0, size - 1).alpha(), 0) << "a transparent corner";
    }
}

}  // namespace
