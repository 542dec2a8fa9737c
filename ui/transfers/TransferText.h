#pragma once

#include <QString>

// The texts of the Transfers tab's columns of values. Sizes read in units with one decimal
// ("3.6 GB"), so that a byte count of ten digits neither takes the room of the file's name nor,
// cut short, reads as a thousandth of itself; a long time left reads in days and hours.
class TransferText final
{
public:
    TransferText() = delete;

    // Bytes below a kilobyte as they are, larger sizes in KB, MB, GB or TB of 1,024; nothing for 0.
    static QString SizeText(qint64 i_bytes);
    // The unit SizeText shows a size in: 0 for bytes, 1 for KB, 2 for MB and on.
    static int SizeUnit(qint64 i_bytes);
    // The bytes done and the percentage: "3.6 GB (11.6%)".
    static QString ProgressText(qint64 i_done, double i_percent);
    // "   5s", "   2m:5s", "   1h:2m" within a day, "   3d:4h" beyond it, "   >999d" past a
    // thousand days.
    static QString TimeLeftText(qint64 i_seconds);
    // Kilobytes per second with one decimal.
    static QString SpeedText(qint64 i_bytesPerSecond);
    // Done in percent of the size; a size of 0 or less has nothing left to do.
    static double PercentDone(qint64 i_done, qint64 i_size);

    // The widest texts of each kind, which the columns are fitted to hold whole.
    static QString WidestSize();
    static QString WidestProgress();
    static QString WidestTimeLeft();
};
