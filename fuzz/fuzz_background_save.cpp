// Drives the background save from the input bytes: a store of several kinds of items, changes
// between slices of sizes the bytes choose, saves started, cut short by a whole save, and chained
// from the done callback. Each background save's file must be, byte for byte, what a save in one
// call writes of the store at the moment the save last began, and load as the model of that moment.

#include "tests/store/SaveChanger.h"
#include "tests/store/SaveDriver.h"
#include "tests/store/SaveRig.h"
#include "tests/support/FuzzApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The input read a byte at a time; zeros once it is spent.
class Bytes final
{
public:
    Bytes(const uint8_t* ip_data, size_t i_size)
        : mp_data(ip_data)
        , m_size(i_size)
    {}
    bool Spent() const { return m_next >= m_size; }
    quint32 Pick(quint32 i_below)
    {
        if (i_below <= 1)
            return 0;
        quint32 l_value = 0;
        for (quint32 l_range = 1; l_range < i_below && l_range < (1u << 24); l_range <<= 8)
            l_value = (l_value << 8) | (m_next < m_size ? mp_data[m_next++] : 0);
        return l_value % i_below;
    }

private:
    const uint8_t* mp_data;
    size_t m_size;
    size_t m_next = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    TestSupport::StartFuzzApplication("fuzz_background_save");
    // Memory-backed where there is one: each save syncs its file.
    static QTemporaryDir s_directory(QDir("/dev/shm").exists() ? "/dev/shm/quillfen-fuzz-XXXXXX" : QString());
    if (i_size > 2048)
        return 0;
    Bytes l_bytes(ip_data, i_size);
    const auto l_pick = [&l_bytes](quint32 i_below) { return l_bytes.Pick(i_below); };
    SaveRig l_rig;
    SaveChanger l_changer(l_rig, l_pick);
    l_changer.Populate(int(l_pick(120)));
    SaveDriver l_driver(l_rig, s_directory.filePath("fuzz.dat"));
    l_rig.m_saver.SetSlice([&] { return SliceBudget(0, int(1 + l_pick(24))); });
    l_driver.m_afterEnd = [&] {
        const quint32 l_next = l_pick(4);
        if (l_next == 0)
            l_driver.StartBackground();
        else if (l_next == 1)
            l_driver.SaveWhole();
    };
    for (int l_turn = 0; l_turn < 300 && !l_bytes.Spent() && l_driver.m_fault.isEmpty(); ++l_turn) {
        switch (l_pick(8)) {
        case 0: l_driver.StartBackground(); break;
        case 1:
            if (l_rig.m_saver.IsSavingInBackground()) {
                l_driver.SaveWhole();
                if (l_pick(2))
                    l_driver.StartBackground();
            }
            break;
        default:
            for (quint32 l_change = l_pick(4); l_change > 0; --l_change)
                l_changer.Change(l_pick(12));
            break;
        }
        QCoreApplication::processEvents();
    }
    if (const QString l_fault = l_driver.Settle(); !l_fault.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(l_fault));
        std::abort();
    }
    return 0;
}
