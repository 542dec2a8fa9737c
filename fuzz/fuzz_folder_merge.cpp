// Arbitrary bytes as the choices of the folder merge's random machine (FolderMergeMachine): the trees
// of a few roots, the records an older data file left, and between slices of a merge of their walks
// (handed over in parts) tree changes, rescans, unshares, shares, records removed from under the
// merge, roots gone missing, and each slice's size. Whatever the bytes, the records and the token
// index must be what the machine's model says; a difference ends the program, telling it.
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "tests/support/FolderMergeMachine.h"
#include "tests/support/FuzzStore.h"

namespace {

// Enough for a few walks with changes between their slices; the input's length sets how many run.
constexpr int kMostChanges = 2000;

void Setup()
{
    TestSupport::StartFuzzStore("fuzz_folder_merge");
    static QObject s_owner;
    new PeerMessenger;
    new SharedFoldersManager(&s_owner);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    TestSupport::FolderMergeMachine::Choices l_choices(ip_data, i_size);
    const QString l_failure = TestSupport::FolderMergeMachine(l_choices).Run(kMostChanges);
    if (!l_failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(l_failure));
        std::abort();
    }
    return 0;
}
