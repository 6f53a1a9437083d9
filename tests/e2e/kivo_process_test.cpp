// The real Kivo executable as a process, with its own temporary data folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);

// Each test starts Kivo through environment() and start(), then follows it with wait_for_output()
// or waitForFinished(). No Qt event loop runs here, so these blocking calls are what bring a
// QProcess's output and state up to date.
class KivoProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(data_.isValid()); }

    void TearDown() override {
        // Also reached when an ASSERT leaves a test early, so a copy still running is killed here
        // and cannot disturb the next test.
        for (QProcess* process : started_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

    // Inherits the test's own environment and replaces just these two variables, so the copies of
    // one test share a data folder only if given the same path.
    QProcessEnvironment environment(const QString& local_app_data) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", local_app_data);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    QProcess* start(const QProcessEnvironment& env) {
        auto* process = new QProcess();
        // Recorded before the launch, so TearDown() frees the object even if the start fails.
        // Callers must not delete the returned pointer.
        started_.push_back(process);
        process->setProcessEnvironment(env);
        process->start(kKivo, {});
        // EXPECT, because a fatal ASSERT needs a function returning void.
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Waits until the process has written `text` to its standard output.
    static bool wait_for_output(QProcess* process, const QByteArray& text, QByteArray& seen) {
        // The limit counts rounds: a silent process gets about 100 x 100 ms = 10 s, while one that
        // keeps printing uses its rounds up faster. `seen` grows across calls, so text split
        // between two reads, or read by an earlier call, is still found.
        for (int i = 0; i < 100 && !seen.contains(text); ++i) {
            if (process->state() == QProcess::NotRunning) {
                // Takes what was printed just before the exit, which would otherwise be lost to
                // the search.
                seen += process->readAllStandardOutput();
                break;
            }
            process->waitForReadyRead(100);
            seen += process->readAllStandardOutput();
        }
        return seen.contains(text);
    }

    QTemporaryDir data_;
    std::vector<QProcess*> started_;
};

TEST_F(KivoProcess, SecondCopyEndsSilentlyAndTheFirstKeepsRunning) {
    struct Case {
        const char* name;
        // The second copy's LOCALAPPDATA relative to the first one's folder.
        QString second_folder;
    };
    const Case cases[] = {
        {"same data folder: the file lock refuses it", {}},
        {"other data folder: the session mutex refuses it", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* first = start(environment(data_.path()));
        QByteArray first_output;
        ASSERT_TRUE(wait_for_output(first, "Kivo data folder: ", first_output))
            << first_output.constData();
        EXPECT_TRUE(first_output.contains((data_.path() + "/Ormelin").toUtf8()));

        // An empty second_folder gives both copies the same root; "other" gives a path below the
        // first one's root.
        const QString second_root =
            c.second_folder.isEmpty() ? data_.path() : data_.filePath(c.second_folder);
        QProcess* second = start(environment(second_root));
        ASSERT_TRUE(second->waitForFinished(10000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_EQ(second->readAllStandardOutput(), QByteArray());

        // Expected to time out: the wait gives the first copy a second in which a late exit would
        // show in state().
        first->waitForFinished(1000);
        EXPECT_EQ(first->state(), QProcess::Running);
        // The next case starts a first copy of its own, which this one would turn away if it still
        // ran.
        first->kill();
        first->waitForFinished(5000);
    }
}

TEST_F(KivoProcess, UnusableDataFolderLeavesTheMutexAsTheOnlyGuard) {
    // LOCALAPPDATA names a file: no folder can be made below it.
    QFile blocker(data_.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess* first = start(environment(blocker.fileName()));
    QByteArray output;
    ASSERT_TRUE(wait_for_output(first, "Kivo data folder: ", output)) << output.constData();
    QProcess* second = start(environment(blocker.fileName()));
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    first->waitForFinished(1000);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(KivoProcess, WithoutDisplayItSaysSoAndRunsOffscreen) {
    QProcessEnvironment env = environment(data_.path());
    // Undoes the setting made by environment(), so that Kivo itself has to choose the platform.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess* kivo = start(env);
    QByteArray output;
    ASSERT_TRUE(wait_for_output(kivo, "Kivo data folder: ", output)) << output.constData();
    ASSERT_TRUE(wait_for_output(kivo, "offscreen", output)) << output.constData();
    kivo->waitForFinished(1500);
    EXPECT_EQ(kivo->state(), QProcess::Running);
    // No toolkit trace about a missing display (an environment note of Qt's may appear).
    const QByteArray errors = kivo->readAllStandardError();
    EXPECT_FALSE(errors.contains("qt.qpa")) << errors.constData();
    EXPECT_FALSE(errors.contains("could not connect to display")) << errors.constData();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
