#pragma once

#include "store/graph/ItemSet.h"

#include <QString>

class QWidget;

// Removing downloads the user chose. One press may stand for many downloads and hours of bytes, so a
// removal of more than one download, or of one with bytes on disk, is asked first, saying how many,
// how much is done and what becomes of the partial files: kept, so that queueing the same file again
// resumes it, or deleted when the user says so.
class DownloadRemoval final
{
public:
    DownloadRemoval() = delete;

    // Asks as above, then removes; false when the user kept them.
    static bool Remove(QWidget* ip_parent, const ItemSet& i_downloads);

    // The question's text for these downloads; empty when they go without one.
    static QString QuestionText(const ItemSet& i_downloads);
};
