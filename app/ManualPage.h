#pragma once

#include <QDate>
#include <QString>

// The manual page kfz-nutzung.1 in German, built from the same declarations as --help, so both always
// name the same commands and options in the same words. `date` is the page's date.
QString manualPage(QDate date);

// The page's date: the day of SOURCE_DATE_EPOCH (seconds since 1970, UTC) where a reproducible build sets
// it, else the release's date.
QDate manualPageDate(const QByteArray& sourceDateEpoch, QDate release);
