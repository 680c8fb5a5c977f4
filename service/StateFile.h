#pragma once

#include "Database.h"
#include "ServiceState.h"

#include <QString>

// The service's state on disk: one SQLite file (see Database) that opens, or is made, with
// the service's schema, gives everything back at start, and takes in one transaction what a
// change of the state has marked. Called with the state's lock held.
class StateFile final
{
public:
    explicit StateFile(ServiceState &state);
    Q_DISABLE_COPY_MOVE(StateFile)

    // Opens the file and checks it: intact, and this service's (a new one gets the schema).
    // The error names no file.
    bool open(const QString &path, QString *error);
    // Fills the state from the file. Throws DatabaseError.
    void load();
    // Writes what the state marks as changed, all or nothing. Throws DatabaseError; what is
    // marked stays marked.
    void write();

private:
    using CallState = ServiceState::CallState;
    using Clock = ServiceState::Clock;
    using Entry = ServiceState::Entry;
    using EntryKind = ServiceState::EntryKind;
    using LineState = ServiceState::LineState;
    using OperatorState = ServiceState::OperatorState;
    using Session = ServiceState::Session;
    using VisitorRecord = ServiceState::VisitorRecord;

    void writeLine(int line);
    void writeLog();

    ServiceState &m_state;
    Database m_db;
};
