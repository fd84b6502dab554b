// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"
#include "core/survey/scan.h"
#include "core/volume/verify.h"

#include "support/copyfixture.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>

using namespace splitmere;
using namespace splitmere::test;

// A failure on any thread of a survey, a copy or a verify reaches whoever started the work,
// instead of ending the process; so does a thread that cannot start, which leaves its work to
// the threads there are.
TEST(WorkerFailure, ReachesTheCaller)
{
    enum class Stage { Survey, Copy, Verify };
    struct Case
    {
        const char* name;
        Stage stage;
        bool onCallingThread;
        /// Where the hook throws, relative to the source or the numbered folder; "" is any
        /// folder below it, or for a verify any file.
        std::string at;
        /// Copy only: the failed row and the path its outcome names, relative to the source.
        int failedRow;
        std::string failedPath;
        /// Off the calling thread: the name of the thread that fails; null for any.
        const char* thread = nullptr;
        /// Run where no thread can start.
        bool noThreads = false;
    };
    const Case cases[] = {
        { "survey, the calling thread", Stage::Survey, true, "", 0, "" },
        { "survey, a walker it started", Stage::Survey, false, "", 0, "" },
        { "copy, the walking thread", Stage::Copy, true, "d3", 4, "d3" },
        { "copy, a pool thread", Stage::Copy, false, "d5/f1", 6, "d5/f1" },
        { "verify, the walking thread", Stage::Verify, true, "d3/", 0, "" },
        { "verify, a reading thread", Stage::Verify, false, "d5/f1", 0, "", "splitmere-read" },
        { "verify, the read-ahead thread", Stage::Verify, false, "", 0, "", "splitmere-ahead" },
        { "survey, no thread can start", Stage::Survey, true, "", 0, "", nullptr, true },
        { "copy, no thread can start", Stage::Copy, true, "d3", 4, "d3", nullptr, true },
        { "verify, no thread can start", Stage::Verify, true, "d3/", 0, "", nullptr, true },
    };
    constexpr int Groups = 8;

    // Returns what went wrong, so that it can run in a child.
    auto run = [&](const Case& c) -> std::string {
        std::string faults;
        TempDir temp;
        const std::string source = temp / "src";
        for (int g = 0; g < Groups; ++g) {
            const std::string group = source + "/d" + std::to_string(g);
            MakeDirs(group + "/inner");
            for (int f = 0; f < 3; ++f)
                WriteFile(group + "/f" + std::to_string(f), std::string(100 + f, 'x'));
            WriteFile(group + "/inner/g", "inner");
        }
        const std::string volume = temp / "out/Directory 1";
        const std::string& root = c.stage == Stage::Verify ? volume : source;

        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> thrown { false };
        auto hook = [&](std::string_view path) {
            const bool onCaller = std::this_thread::get_id() == caller;
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            const bool named = onCaller || !c.thread || std::string_view(name) == c.thread;
            std::string_view relative = path.substr(std::min(path.size(), root.size()));
            if (c.stage == Stage::Verify)
                relative = path.substr(std::string_view("Directory 1").size());
            while (!relative.empty() && relative.front() == '/')
                relative.remove_prefix(1);
            const bool isFile = !relative.empty() && !relative.ends_with('/');
            const bool here = c.at.empty() ? (c.stage == Stage::Verify ? isFile : !relative.empty())
                                           : relative.starts_with(c.at);
            if (onCaller == c.onCallingThread && named && here && !thrown.exchange(true))
                throw std::runtime_error("injected failure");
            // Slow on the threads that must not fail, so that the one that must surely gets
            // folders to walk or files to read ahead, also on a busy machine.
            if ((c.stage == Stage::Survey && onCaller != c.onCallingThread)
                || (c.stage == Stage::Verify && !onCaller && !named))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        auto expectThrown = [&](const std::function<void()>& work) {
            try {
                work();
                faults += Check(false, "the work ended without the failure");
            } catch (const std::runtime_error& error) {
                faults += Check(std::string(error.what()) == "injected failure", error.what());
            }
        };

        if (c.stage == Stage::Survey) {
            DirectoryListing listing;
            ScanOptions options;
            // More than one walker all walk on threads of their own; one walks on the caller's.
            options.threads = c.onCallingThread && !c.noThreads ? 1 : 2;
            options.useIoUring = false;
            options.folderHook = hook;
            expectThrown([&] { ScanFolder(source, listing, options); });
            return faults;
        }

        std::vector<CopyRow> rows;
        for (int g = 0; g < Groups; ++g)
            rows.push_back({ g + 1, "d" + std::to_string(g) + "/", GroupKind::Subtree, 1, 0 });
        CopyOptions copyOptions;
        copyOptions.threads = 2;
        copyOptions.manifest = true;
        MakeDirs(temp / "out");
        std::map<int, CopyOutcome> outcomes;
        const auto keep = [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; };
        if (c.stage == Stage::Verify) {
            // A whole copy, then a whole verify of it: both work whatever threads there are.
            CopyGroups(rows, source, temp / "out", copyOptions, keep);
            VerifyOptions options;
            options.threads = 2;
            faults += Check(VerifyDestination(temp / "out", {}, options).verified(),
                "the copy does not verify");
            options.entryHook = hook;
            expectThrown([&] { VerifyDestination(temp / "out", {}, options); });
            return faults;
        }

        copyOptions.entryHook = hook;
        CopyGroups(rows, source, temp / "out", copyOptions, keep);
        faults += Check(thrown.load(), "the hook never threw");
        faults += Check(outcomes.size() == static_cast<std::size_t>(Groups), "rows reported");
        // Only the row where it happened fails; the copy goes on with the rest.
        for (const auto& [row, outcome] : outcomes) {
            const std::string at = "row " + std::to_string(row) + ": ";
            if (row != c.failedRow) {
                faults += Check(outcome.copied(), at + outcome.path + ": " + outcome.reason);
                continue;
            }
            faults += Check(outcome.status == CopyStatus::Failed, at + "not failed");
            faults += Check(
                outcome.reason == "an unexpected error stopped the copy", at + outcome.reason);
            faults += Check(outcome.path == source + "/" + c.failedPath, at + outcome.path);
        }
        return faults;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.noThreads) {
            EXPECT_EQ(run(c), "");
            continue;
        }
        // Every thread start fails as at a process or memory limit: clone3 is taken for absent,
        // so that the C library falls back to clone, which refuses a thread.
        ExpectChild(RunInChild([&]() -> std::string {
            const std::string refused = RefuseCalls({ { SYS_clone3, ENOSYS },
                { SYS_clone, EAGAIN, 0, static_cast<unsigned>(CLONE_THREAD) } });
            if (!refused.empty())
                return refused;
            try {
                std::thread([] {}).join();
                return "SKIP: a thread started despite the filter";
            } catch (const std::system_error&) {
            }
            return run(c);
        }));
    }
}
