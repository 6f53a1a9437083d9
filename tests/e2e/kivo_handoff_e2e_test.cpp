// The real Kivo executable and the files the settings application leaves for it: the resume
// request in the data folder and the password digest in the registry store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);

class KivoHandoffProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(local_.isValid());
        ASSERT_TRUE(roaming_.isValid());
        ASSERT_TRUE(QDir().mkpath(local_.filePath("Ormelin")));
        ASSERT_TRUE(QDir().mkpath(roaming_.filePath("Ormelin")));
    }
    void TearDown() override {
        if (kivo_.state() != QProcess::NotRunning) {
            kivo_.kill();
            kivo_.waitForFinished(5000);
        }
    }

    QString flag() const { return local_.filePath("Ormelin/kivo_resume_now.flag"); }
    QString store() const { return roaming_.filePath("Ormelin/registry.json"); }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", local_.path());
        env.insert("APPDATA", roaming_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        kivo_.setProcessEnvironment(env);
        kivo_.start(kKivo, {});
        ASSERT_TRUE(kivo_.waitForStarted(10000));
    }

    // Reads the output until it holds `text` or 20 s went by.
    bool wait_for_output(const QByteArray& text) {
        for (int i = 0; i < 200 && !output_.contains(text); ++i) {
            kivo_.waitForReadyRead(100);
            output_ += kivo_.readAllStandardOutput();
        }
        return output_.contains(text);
    }

    static bool wait_until_gone(const QString& path, int seconds) {
        for (int i = 0; i < seconds * 10 && QFile::exists(path); ++i) {
            QThread::msleep(100);
        }
        return !QFile::exists(path);
    }

    QTemporaryDir local_;
    QTemporaryDir roaming_;
    QProcess kivo_;
    QByteArray output_;
};

TEST_F(KivoHandoffProcess, TakesUpEachResumeRequestAtItsNextCheck) {
    // A request left before the start is taken up by the first check, in the constructor.
    write(flag(), "1799443800.5");
    start();
    ASSERT_TRUE(wait_for_output("Kivo data folder: ")) << output_.constData();
    EXPECT_FALSE(QFile::exists(flag()));

    // A save while it runs: gone at the next check, within one check period (5 s).
    write(flag(), "1799443810.5");
    EXPECT_TRUE(wait_until_gone(flag(), 15));
    EXPECT_EQ(kivo_.state(), QProcess::Running);
}

TEST_F(KivoHandoffProcess, ReadsADamagedRegistryStoreAsNoPasswordAndLeavesItAlone) {
    write(store(), "{\"keys\": [");
    start();
    ASSERT_TRUE(wait_for_output("Cannot read the password hash from the registry: "))
        << output_.constData();
    ASSERT_TRUE(wait_for_output("Kivo data folder: ")) << output_.constData();
    QFile file(store());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\"keys\": ["));  // the monitor never writes
    EXPECT_EQ(kivo_.state(), QProcess::Running);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
