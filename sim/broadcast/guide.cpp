/*
 * Lays a fixed eight-hour table of slots end to end into a timed guide, then answers which entry
 * of such a guide is on at a given second. The lookup hands back pointers into the caller's
 * vector, so that vector must outlive them and stay unmodified.
 */
#include "sim/broadcast/guide.h"

#include <iterator>

namespace sim::broadcast {
namespace {

struct Slot {
    uint32_t minutes;
    std::string_view titleJa, textJa;
    std::string_view titleEn, textEn;
    uint8_t genre, subGenre;
};

// One broadcast day of eight hours, repeated three times a day.
constexpr Slot kDay[] = {
    {60, "朝のニュース", "今日の出来事を伝えます。", "Morning News", "The news of the day.", 0x0, 0x0},
    {30, "天気予報", "全国の天気をお伝えします。", "Weather", "The weather across the country.", 0x0, 0x1},
    {30, "料理の時間", "季節の野菜を使った料理です。", "Cooking Time", "Cooking with vegetables of the season.", 0x5, 0x4},
    {90, "ドキュメンタリー「海の生き物」", "海に暮らす生き物たちを追います。", "Documentary: Life in the Sea", "A look at the creatures of the sea.", 0x8, 0x1},
    {30, "アニメ劇場", "子ども向けのアニメです。", "Cartoon Hour", "Cartoons for children.", 0x7, 0x0},
    {120, "映画「春の海」", "静かな港町を舞台にした物語です。", "Film: Spring Sea", "A story set in a quiet harbour town.", 0x6, 0x0},
    {60, "スポーツ中継", "試合の模様を生中継でお伝えします。", "Live Sport", "The match, live.", 0x1, 0x0},
    {60, "夜のニュース", "一日のニュースをまとめてお伝えします。", "Evening News", "The day's news in review.", 0x0, 0x0},
};
constexpr uint32_t kRepeatsPerDay = 3;  // the slots above sum to 480 minutes

}  // namespace

std::vector<Programme> programmeGuide(int64_t day0, unsigned days, unsigned serviceIndex, bool japanese) {
    std::vector<Programme> out;
    int64_t t = day0;
    const size_t slots = std::size(kDay);
    // Three days give 3 * 3 * 8 = 72 entries; zero days give an empty guide.
    for (size_t i = 0; i < days * kRepeatsPerDay * slots; ++i) {
        // The index rotates the table: service 2 opens with Cooking Time. Any eight consecutive
        // slots still sum to 480 minutes, so every service's guide ends at the same time.
        const Slot& s = kDay[(i + serviceIndex) % slots];
        Programme p;
        // Ids restart at 0x1000 on each call, so they are distinct within one service's guide but
        // repeat between services.
        p.eventId = static_cast<uint16_t>(0x1000 + i);
        p.start = t;
        p.duration = s.minutes * 60;
        p.title = japanese ? s.titleJa : s.titleEn;
        p.text = japanese ? s.textJa : s.textEn;
        p.genre = s.genre;
        p.subGenre = s.subGenre;
        out.push_back(p);
        t += p.duration;
    }
    return out;
}

PresentFollowing presentFollowing(const std::vector<Programme>& guide, int64_t t) {
    PresentFollowing pf;
    for (size_t i = 0; i < guide.size(); ++i) {
        // The end is exclusive: a 60-minute programme starting at 0 covers 0 to 3599, and 3600
        // belongs to the next.
        if (guide[i].start <= t && t < guide[i].start + guide[i].duration) {
            pf.present = &guide[i];
            if (i + 1 < guide.size()) pf.following = &guide[i + 1];
            break;
        }
    }
    // Both pointers stay null when `t` lies outside the guide; in the last programme only
    // `following` is null.
    return pf;
}

}  // namespace sim::broadcast
