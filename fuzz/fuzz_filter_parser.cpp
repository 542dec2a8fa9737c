// Feeds any text to the result filter language, as a filter and as the tested row text. Parsing
// never fails; a size token saturates instead of overflowing, and the next level only ever holds
// words of the filter.

#include "store/Store.h"
#include "ui/search/FilterParser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

Data& Records()
{
    static Data* sp_store = [] {
        Data* lp_store = new Data;
        Type* lp_result = lp_store->NewType("search_result", PrimacyPassing, true, true);
        for (const char* lp_name : {"bitrate_mode", "bitrate", "file_size"})
            lp_result->RelateToType(lp_store->NewType(lp_name, PrimacyLeaf, false, true), Many, One);
        return lp_store;
    }();
    return *sp_store;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    const int l_split = l_bytes.indexOf('\n');
    const QString l_filterText = QString::fromUtf8(l_split < 0 ? l_bytes : l_bytes.left(l_split));
    const QString l_rowText = l_split < 0 ? QString() : QString::fromUtf8(l_bytes.mid(l_split + 1));

    FilterParser l_filter;
    l_filter.Parse(l_filterText);
    if (l_filter.MinFilesInFolder() != 0 && l_filterText.indexOf(QLatin1Char(':')) < 0)
        std::abort();

    static ItemPtr s_record = [] {
        const ItemPtr l_record = Records()["search_result"]->NewItem();
        l_record += Records()["bitrate_mode"]->GetItem(Value("vbr"));
        l_record += Records()["bitrate"]->GetItem(Value("320"));
        l_record += Records()["file_size"]->GetItem(Value("123456789"));
        return l_record;
    }();

    FilterParser l_nextLevel;
    const int l_result = l_filter.IsMatching(l_rowText, &l_nextLevel, s_record);
    if (l_result < 0 || l_result > 2)
        std::abort();
    for (const QString& l_word : l_nextLevel.IncludeWords()) {
        if (!l_filter.IncludeWords().contains(l_word))
            std::abort();
    }
    if (l_filter.IsMatching(l_rowText, nullptr, ItemPtr()) > 2)
        std::abort();
    return 0;
}
