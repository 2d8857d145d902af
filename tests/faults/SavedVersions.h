#pragma once

#include "records/store/RecordSet.h"

#include <QStringList>

// The two complete versions of a usage record that the crash writer saves in turn, as the window shows
// them. Every field differs between them, in length too, so a record torn between the two shows.
namespace faults {

inline QStringList versionA() {
    return {QStringLiteral("Müller, Hans"), QStringLiteral("05.03.2024 08:15"), QStringLiteral("05.03.2024 17:40:30"),
            QStringLiteral("123,5"), QStringLiteral("B-KF 123")};
}

inline QStringList versionB() {
    return {QStringLiteral("Schmidt-Weißenfels, Eva-Maria"), QStringLiteral("17.11.2025 23:59:59"),
            QStringLiteral("18.11.2025 06:01"), QStringLiteral("48213"), QStringLiteral("M-AB 9999")};
}

inline QStringList otherVersion(const QStringList& shown) {
    return shown == versionA() ? versionB() : versionA();
}

// All five fields, flagged as changed.
inline QList<records::FieldEdit> allFields(const QStringList& texts) {
    QList<records::FieldEdit> edits;
    for (int column = 0; column < texts.size(); ++column)
        edits.append({column, texts[column]});
    return edits;
}

} // namespace faults
