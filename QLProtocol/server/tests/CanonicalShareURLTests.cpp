#include "QLProtocol/server/CanonicalShareURL.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(CanonicalShareURL, EverySpellingOfOneShareGivesOneText) {
    struct Case {
        const char* url;
        std::optional<std::string> canonical;
    };
    const Case cases[] = {
        {"smb://nas.local/Backups", "smb://nas.local/Backups"},
        {"SMB://NAS.Local./Backups/", "smb://nas.local/Backups"},
        {"smb://ann:secret@nas.local:445//Backups", "smb://nas.local/Backups"},
        {"cifs://nas.local/Backups", "smb://nas.local/Backups"},
        {"smb://nas.local:1445/Backups", "smb://nas.local:1445/Backups"},
        {"smb://nas.local/Time%20Machine", "smb://nas.local/Time%20Machine"},
        {"smb://nas.local/Time Machine", "smb://nas.local/Time%20Machine"},
        {"smb://nas.local/%42ackups", "smb://nas.local/Backups"},
        {"afp://Mac-mini.local:548/Share", "afp://mac-mini.local/Share"},
        {"nfs://[FE80::1]:2049/export/home", "nfs://[fe80::1]/export/home"},
        {"smb://nas.local", "smb://nas.local"},
        {"nas.local/Backups", std::nullopt},
        {"smb:///Backups", std::nullopt},
        {"smb://nas.local:abc/Backups", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CanonicalShareURL::of(c.url), c.canonical);
        if (c.canonical) {
            EXPECT_EQ(CanonicalShareURL::of(*c.canonical), c.canonical);  // stable
        }
    }
    EXPECT_EQ(CanonicalShareURL::host("smb://ann@NAS.local/Backups"), "nas.local");
    EXPECT_EQ(CanonicalShareURL::shareName("smb://nas.local/Time%20Machine/"), "Time Machine");
    EXPECT_EQ(CanonicalShareURL::shareName("smb://nas.local"), "");
}

}  // namespace
}  // namespace ql
