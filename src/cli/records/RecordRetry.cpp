/*
 * Retries records a sink could not store, backing off between tries. Each outage and its end are
 * announced once through say_. Construction turns on KeepWaiting for the RecordFiles. Tick is
 * called regularly with the current time, and Failed and Answered report how stores went. Finish
 * makes one last try and gives up whatever remains.
 */
#include "RecordRetry.h"

#include "RecordFiles.h"

#include <algorithm>

RecordRetry::RecordRetry(RecordFiles &records, std::function<void(const QString &)> say)
    : records_(records)
    , say_(std::move(say))
{
    records_.KeepWaiting();
}

void RecordRetry::Failed(const QString &name, const QString &why, qint64 nowMs)
{
    if (down_) {
        // Each further failure doubles the wait up to LONGEST_WAIT_MS: from a first wait W the
        // waits run W, 2W, 4W, and so on.
        waitMs_ = std::min(waitMs_ * 2, LONGEST_WAIT_MS);
    } else {
        down_ = true;
        name_ = name;
        waitMs_ = FIRST_WAIT_MS;
        // The count restarts for each outage, so Back reports only this outage's stored results.
        stored_ = 0;
        say_(QString("error: %1: %2; results are kept and stored again once it answers").arg(name, why));
    }
    nextTryMs_ = nowMs + waitMs_;
}

void RecordRetry::Answered(qint64)
{
    // Results still waiting are the tick's to store: until then it has not come back.
    if (down_ && records_.Waiting() == 0)
        Back();
}

void RecordRetry::Back()
{
    down_ = false;
    // Gives "1 result stored" or "3 results stored".
    say_(QString("%1 answers again: %2 result%3 stored").arg(name_).arg(stored_).arg(stored_ == 1 ? "" : "s"));
}

void RecordRetry::Tick(qint64 nowMs)
{
    if (records_.Waiting() == 0)
        return;
    if (!down_) {
        // Not tried again at once: the failure is a moment old.
        Failed(records_.WaitingName(), records_.WaitingWhy(), nowMs);
        return;
    }
    if (nowMs < nextTryMs_)
        return;
    // Back is called only when the whole queue went through; otherwise the backoff grows again.
    stored_ += records_.StoreWaiting();
    if (records_.Waiting() == 0)
        Back();
    else
        Failed(name_, records_.WaitingWhy(), nowMs);
}

void RecordRetry::Finish()
{
    if (records_.Waiting() == 0)
        return;
    stored_ += records_.StoreWaiting();
    // Whatever the last try leaves is lost, and each loss is reported in Errors().
    records_.GiveUpWaiting();
}
