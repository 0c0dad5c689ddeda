#include "platform/Installation.h"

#include <gtest/gtest.h>

using namespace kestrova::platform;

TEST(LocalPath, DriveLettersGoThroughTheTable) {
    DriveTable drives;
    drives.map('c', "/srv/c");
    drives.map('D', "/mnt/d/");
    struct Case {
        const char* configured;
        const char* expected; // nullptr: absent drive
    } cases[] = {
        {"C:\\DriveZVK\\", "/srv/c/DriveZVK/"},
        {"c:\\DriveZVK\\TMP", "/srv/c/DriveZVK/TMP"},
        {"D:\\ZVKAplic.ini", "/mnt/d/ZVKAplic.ini"},
        {"D:\\", "/mnt/d/"},
        {"E:\\DriveZVK\\ZVKAplic.ini", nullptr},
        {"/var/lib/kestrova/", "/var/lib/kestrova/"},
        {"dados\\x.fdb", "dados/x.fdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        auto p = localPath(c.configured, drives);
        if (!c.expected) {
            EXPECT_FALSE(p.has_value());
        } else {
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->string(), c.expected);
        }
    }
}
