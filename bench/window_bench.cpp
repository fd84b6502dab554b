// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the window offscreen over a large tree and prints, for each long job, the worst delay
// of its event loop (how long a repaint or a click could wait) and how soon Cancel or Stop ends
// the job. The goal is 100 ms for each. The trees are made in TMPDIR: SPLITMERE_BENCH_GROUPS top
// folders (1,000,000) for the survey and the plan, SPLITMERE_BENCH_COPY_FILES files of 64 KiB
// (20,000) for the copy and the verify.
#include "support/benchenv.h"
#include "support/machineload.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/floatspinedit.h"
#include "ui/tform1.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace splitmere;

namespace {

class Chooser : public FolderChooser
{
public:
    bool execute() override { return !folder.isEmpty(); }
    QString fileName() const override { return folder; }
    void setFileName(const QString& chosen) override { folder = chosen; }
    QString folder;
};

class Messages : public MessageWindow
{
public:
    void show(const QString& text) override
    {
        std::fprintf(stderr, "note: %s\n", qPrintable(text));
    }
};

class Yes : public Confirmation
{
public:
    bool confirm(const QString&) override { return true; }
};

void MakeTree(
    const std::string& root, long folders, long filesPerFolder, off_t fileBytes, bool data)
{
    const std::string block(65536, 'x');
    for (long f = 0; f < folders; ++f) {
        const std::string folder = root + "/g" + std::to_string(f);
        ::mkdir(folder.c_str(), 0755);
        for (long i = 0; i < filesPerFolder; ++i) {
            const std::string path = folder + "/f" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                continue;
            // The plan's tree holds holes of varied sizes; the copy's tree real bytes.
            if (data) {
                for (off_t left = fileBytes; left > 0; left -= static_cast<off_t>(block.size()))
                    if (::write(fd, block.data(), block.size()) < 0)
                        break;
            } else if (::ftruncate(fd, 1 + (f * 7919) % fileBytes) != 0) {
                std::perror("ftruncate");
            }
            ::close(fd);
        }
    }
}

/// The event loop's worst delay while a job runs: a timer meant to fire every 5 ms notes the
/// longest it waited beyond that.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
            [this] { m_worst = std::max(m_worst, m_clock.restart() - 5); });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return std::max(m_worst, m_clock.elapsed() - 5);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

/// Runs start, then the event loop until done says so; the worst delay meanwhile.
qint64 Watch(const std::function<void()>& start, const std::function<bool()>& done)
{
    LoopWatch watch;
    watch.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return watch.stop();
}

/// Starts a job, asks it to stop after a while, and counts how long it took to end.
double CancelMs(const std::function<void()>& start, const std::function<void()>& cancel,
    const std::function<bool()>& done)
{
    start();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 300 && !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done())
        return -1; // over before the cancel
    QElapsedTimer clock;
    clock.start();
    cancel();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void Print(const char* phase, qint64 worstMs, double cancelMs, const bench::Timed& load)
{
    std::printf("%-34s worst delay %6lld ms   %s   %6.2f s   load %.1f cores\n", phase,
        static_cast<long long>(worstMs),
        cancelMs < 0 ? "cancel: ended first   "
                     : qPrintable(QStringLiteral("cancel answered %1 ms").arg(cancelMs, 6, 'f', 1)),
        load.seconds, load.foreignCores);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    const long groups = bench::EnvNumber("SPLITMERE_BENCH_GROUPS", 1000000);
    const long copyFiles = bench::EnvNumber("SPLITMERE_BENCH_COPY_FILES", 20000);
    QTemporaryDir big;
    QTemporaryDir small;
    QTemporaryDir destination;
    std::printf("Making %ld folders and %ld files of 64 KiB in %s...\n", groups, copyFiles,
        qPrintable(QDir::tempPath()));
    std::fflush(stdout);
    MakeTree(big.path().toStdString(), groups, 1, 1 << 20, false);
    MakeTree(small.path().toStdString(), 100, copyFiles / 100, 65536, true);

    Chooser chooser;
    Messages messages;
    Yes yes;
    TForm1 form(LocaleSettings {}, FormServices { &chooser, &messages, &yes });
    form.show();
    bool surveyed = false;
    bool planned = false;
    bool copied = false;
    bool verified = false;
    QObject::connect(&form, &TForm1::surveyFinished, [&] { surveyed = true; });
    QObject::connect(&form, &TForm1::allocationShown, [&] { planned = true; });
    QObject::connect(&form, &TForm1::copyFinished, [&] { copied = true; });
    QObject::connect(&form, &TForm1::verifyFinished, [&] { verified = true; });
    const auto planDone = [&] { return planned && !form.planning(); };

    // A survey of a million folders, then the plan made of it.
    bench::LoadMeter meter;
    surveyed = planned = false;
    const qint64 survey = Watch([&] { form.surveyFolder(big.path()); }, [&] { return surveyed; });
    const qint64 firstPlan = Watch([] {}, planDone);
    const bench::Timed surveyLoad = meter.stop();
    const double stop = CancelMs(
        [&] {
            surveyed = false;
            form.surveyFolder(big.path());
        },
        [&] { form.stopSurvey(); }, [&] { return surveyed; });
    Print("survey of the folders", survey, stop, surveyLoad);

    // The Stop left no plan: survey again, then plan at another size.
    surveyed = planned = false;
    form.surveyFolder(big.path());
    while (!surveyed || !planDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    bench::LoadMeter planMeter;
    planned = false;
    const qint64 plan = Watch(
        [&] {
            form.FloatSpinEdit1->setValue(form.FloatSpinEdit1->value() / 2);
            form.RecalculateAllocation();
        },
        planDone);
    const bench::Timed planLoad = planMeter.stop();
    Print("plan after the survey", firstPlan, -1, surveyLoad);
    Print(qPrintable(QStringLiteral("plan of %1 groups").arg(groups)), plan, -1, planLoad);

    // A copy with manifests of the small tree, and a verify of it.
    surveyed = false;
    form.surveyFolder(small.path());
    while (!surveyed || form.planning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    form.manifestAction()->setChecked(true);
    form.FloatSpinEdit1->setValue(form.FloatSpinEdit1->value() / 4);
    form.RecalculateAllocation();
    while (form.planning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    chooser.folder = destination.path();
    bench::LoadMeter copyMeter;
    copied = false;
    const qint64 copy = Watch([&] { form.BitBtn2Click(); }, [&] { return copied; });
    const bench::Timed copyLoad = copyMeter.stop();
    bench::LoadMeter verifyMeter;
    verified = false;
    const qint64 verify = Watch([&] { form.verifyVolumes(); }, [&] { return verified; });
    const bench::Timed verifyLoad = verifyMeter.stop();
    const double verifyCancel = CancelMs(
        [&] {
            verified = false;
            form.verifyVolumes();
        },
        [&] { form.cancelVerify(); }, [&] { return verified; });
    // A cancelled copy elsewhere last: Verify reads the last destination.
    QTemporaryDir other;
    const double copyCancel = CancelMs(
        [&] {
            copied = false;
            chooser.folder = other.path();
            form.BitBtn2Click();
        },
        [&] { form.cancelCopy(); }, [&] { return copied; });

    Print("copy with manifests", copy, copyCancel, copyLoad);
    Print("verify", verify, verifyCancel, verifyLoad);
    return 0;
}
