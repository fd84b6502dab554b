#pragma once

#include "core/copy/copy.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace splitmere {

/// One copy as the window hands it to the worker.
struct CopyJob
{
    std::vector<CopyRow> rows;
    std::string sourceRoot;
    std::string destination;
    std::int64_t splitLimitBytes = 0; // the plan's, so that no folder ends above it
};

/// Copies the groups on the thread it lives in; each row's result and the end arrive queued.
class CopyWorker : public QObject
{
    Q_OBJECT
public:
    CopyWorker(const std::atomic<bool>* cancel, CopyLive* live)
        : m_cancel(cancel)
        , m_live(live)
    {
    }

public slots:
    void copy(std::shared_ptr<const splitmere::CopyJob> job);

signals:
    void rowCopied(int row, const splitmere::CopyOutcome& outcome);
    void finished(std::exception_ptr error);

private:
    const std::atomic<bool>* m_cancel;
    CopyLive* m_live;
};

} // namespace splitmere

Q_DECLARE_METATYPE(std::shared_ptr<const splitmere::CopyJob>)
Q_DECLARE_METATYPE(splitmere::CopyOutcome)
Q_DECLARE_METATYPE(std::exception_ptr)
