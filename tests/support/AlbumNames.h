#pragma once

#include <QByteArray>
#include <QString>

// A twenty-track album whose file names share their first sixty letters: what tells the tracks
// apart, their number and title, comes at the end. The pictures of the lists draw it.
namespace AlbumNames {

constexpr int kTrackCount = 20;

inline QString TrackTitle(int i_track)
{
    static const char* const lp_titles[kTrackCount] = {
        "the harbour at dawn", "north pier",           "fog signal",        "the tide table", "salt on the glass",
        "lamp room stairs",    "the keeper's lantern", "gull song",         "storm warning",  "the long watch",
        "driftwood",           "seven bells",          "the relief boat",   "breakwater",     "a light in the bay",
        "winter keeper",       "the last oil lamp",    "foghorn (reprise)", "homeward",       "the lighthouse sleeps"};
    return QString::fromLatin1(lp_titles[i_track % kTrackCount]);
}

// "harbour lighthouse complete master recordings disc 1 - 07 - the keeper's lantern (remastered 2019).flac";
// without the edition, "... - 07 - the keeper's lantern.flac".
inline QString TrackName(int i_track, int i_disc = 1, bool i_edition = true)
{
    return QStringLiteral("harbour lighthouse complete master recordings disc %1 - %2 - %3%4.flac")
        .arg(i_disc)
        .arg(i_track % kTrackCount + 1, 2, 10, QLatin1Char('0'))
        .arg(TrackTitle(i_track), i_edition ? QStringLiteral(" (remastered 2019)") : QString());
}

inline QString FolderName(int i_disc = 1)
{
    return QStringLiteral("Music\\Harbour Lighthouse\\Complete Master Recordings (Remastered 2019)\\Disc %1")
        .arg(i_disc);
}

}
