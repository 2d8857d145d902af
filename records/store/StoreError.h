#pragma once

#include <QString>

#include <optional>

namespace records {

// Why the store refused an operation, or a file or a command's arguments did: the one error the program's
// core returns (MaybeError where nothing else is returned, std::variant<T, StoreError> where a value is).
// The message is German and meant for the user as it is; only a command and the window put it into words.
struct [[nodiscard]] StoreError {
    enum class Kind {
        Open,           // the database cannot be opened or is not a log of this program
        Field,          // a field's text does not fit its column; on an import, records of the file whose values
                        // do not fit theirs
        Conflict,       // someone else changed the record since it was read
        Gone,           // the record no longer exists
        Locked,         // another program holds the lock
        ConnectionLost, // the server cannot be reached
        StoredNotShown, // the change is stored, with a word for the user: the record could not be read back
                        // to show it, or a synchronous standby has not confirmed it
        MaybeStored,    // the answer to a change was lost, and reading could not tell whether it is stored
        File,           // a file from outside (an Access file) cannot be read, or a file the program writes or
                        // keeps for itself cannot be written
        NotEmpty,       // the log already holds records, and the operation takes an empty one
        Usage,          // a command's arguments do not fit it
        Engine,         // any other refusal of the database engine
    };

    Kind kind = Kind::Engine;
    QString message;
    int column = -1; // the column at fault, for Kind::Field
    // A deadlock or a serialization failure (Dialect::isPassingConflict): nothing was kept, and the same
    // write may well go through a moment later.
    bool passing = false;
};

using MaybeError = std::optional<StoreError>;

} // namespace records
