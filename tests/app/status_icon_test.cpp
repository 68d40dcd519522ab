// What the person is told of the tunnel while away from the window, and the icon's pictures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/status_pictures.h"
#include "app/tunnel_notices.h"

namespace qm {
namespace {

using C = TunnelCondition;

TEST(TunnelNotices, TellsDropsRenewalsAndFailuresButNotWhatThePersonDid) {
    struct Step {
        TunnelLook look;
        std::string told;  // the start of the sentence, or empty for none
    };
    const std::vector<Step> steps = {
        {{C::Carrying, 0, false, 0}, ""},  // the first look only sets the scene
        {{C::Stalled, 0, false, 0}, ""},
        {{C::Renewing, 0, false, 0}, ""},
        {{C::Carrying, 1, false, 0}, "The tunnel was renewed."},
        {{C::Stalled, 2, true, 0}, "The tunnel could not be renewed."},
        {{C::Stalled, 3, true, 0}, ""},  // failing again is not told again
        {{C::Carrying, 4, false, 0}, "The tunnel was renewed."},
        {{C::Stalled, 5, true, 0}, "The tunnel could not be renewed."},
        {{C::Blocked, 5, true, 0}, "The tunnel dropped. Nothing leaves"},
        {{C::Off, 5, true, 1}, ""},  // turned off by the person
        {{C::Carrying, 5, false, 2}, ""},
        {{C::Off, 5, false, 3}, ""},  // turned off again by the person
        {{C::Carrying, 5, false, 3}, ""},
        {{C::Off, 5, false, 3}, "The tunnel dropped. This computer uses its own network again."},
        {{C::Off, 5, false, 3}, ""},
        {{C::Blocked, 5, false, 3}, ""},  // never carried since: nothing dropped
        {{C::Carrying, 5, false, 4}, ""},
        {{C::Due, 5, false, 4}, ""},  // past its day, still carrying: nothing dropped
        {{C::Blocked, 5, false, 4}, "The tunnel dropped. Nothing leaves"},
    };
    TunnelNotices notices;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string said = notices.after(steps[i].look);
        if (steps[i].told.empty()) {
            EXPECT_EQ(said, "") << "step " << i;
        } else {
            EXPECT_EQ(said.rfind(steps[i].told, 0), 0u) << "step " << i << ": " << said;
        }
    }
}

TEST(StatusPictures, EachConditionHasAPictureOfItsOwnAtEverySize) {
    for (const int size : {16, 22, 32, 48}) {
        std::set<std::vector<std::uint32_t>> seen;
        for (const C condition : {C::Off, C::Carrying, C::Renewing, C::Stalled, C::Blocked}) {
            const auto picture = statusPicture(condition, size);
            ASSERT_EQ(picture.size(), static_cast<std::size_t>(size * size));
            // Transparent corners, an opaque middle.
            EXPECT_EQ(picture.front() >> 24, 0u);
            EXPECT_EQ(picture[static_cast<std::size_t>(size / 2 * size + size / 2)] >> 24, 0xffu);
            seen.insert(picture);
        }
        EXPECT_EQ(seen.size(), 5u) << "at " << size << " pixels";
    }
}

}  // namespace
}  // namespace qm
