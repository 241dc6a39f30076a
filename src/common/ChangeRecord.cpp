/*
 * Starts a change record with fOk still false and returns its place in the log; without a log,
 * callers get null.
 */
#include "common/ChangeRecord.h"

ChangeRecord* RecordChange(ChangeLog* changes, const std::string& action, const std::string& source,
                           const std::string& target, const std::string& file) {
    if (!changes) {
        return nullptr;
    }
    ChangeRecord record;
    record.fAction = action;
    record.fSource = source;
    record.fTarget = target;
    record.fFile = file;
    changes->push_back(record);
    return &changes->back();
}
