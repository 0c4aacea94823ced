// One update of the cloud list: 5,000 documents of which 50 are changed, added or removed. The
// sets are built (sorting included) and diffed as the query does it, with hashed index lookups,
// and once more with a linear lookup as the baseline the hashed one has to beat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "documents/document_browser_query.h"

namespace velto {
namespace {

using platform::cloud::MetadataItem;
using platform::cloud::MetadataItemList;

constexpr int kDocuments = 5000;
constexpr int kChanges = 50;       // changed, added or removed: a third each
constexpr int kManyChanges = 500;  // where a linear lookup starts to show

const DocumentBrowserQuery::Downloader kNoDownload = [](const std::filesystem::path&) {
  return platform::Result<void>();
};

std::shared_ptr<MetadataItem> makeItem(int i) {
  auto item = std::make_shared<MetadataItem>();
  // Every tenth name needs composing, as names typed on other machines may.
  item->displayName = (i % 10 == 0 ? "Cafe\xCC\x81 " : "Sketch ") + std::to_string((i * 7919) % 100000);
  item->fsName = item->displayName + ".vli";
  item->url = "/cloud/Documents/" + item->fsName;
  return item;
}

struct Update {
  MetadataItemList before, after, changed, added, removed;
};

Update makeUpdate(int changes) {
  const int changedEach = (changes + 2) / 3;  // changed, and as many added
  const int removedCount = changes - 2 * changedEach;
  Update update;
  for (int i = 0; i < kDocuments; ++i) update.before.push_back(makeItem(i));
  update.after = update.before;
  // Changed ones at even indexes, removed ones at odd ones: never the same item twice.
  for (int i = 0; i < changedEach; ++i) {
    update.changed.push_back(update.before[std::size_t((i * 2 * 37) % kDocuments)]);
  }
  for (int i = 0; i < removedCount; ++i) {
    update.removed.push_back(update.before[std::size_t((i * 2 * 41 + 1) % kDocuments)]);
  }
  for (const auto& gone : update.removed) {
    update.after.erase(std::find(update.after.begin(), update.after.end(), gone));
  }
  for (int i = 0; i < changedEach; ++i) {
    update.added.push_back(makeItem(kDocuments + i));
    update.after.push_back(update.added.back());
  }
  return update;
}

std::int64_t linearIndex(const DocumentEntrySet& set, const DocumentEntryPtr& entry) {
  auto it = std::find_if(set.begin(), set.end(), [&](const DocumentEntryPtr& e) { return *e == *entry; });
  return it == set.end() ? -1 : std::int64_t(it - set.begin());
}

template <bool kHashed>
void BM_UpdateOfFiveThousand(benchmark::State& state) {
  const Update update = makeUpdate(int(state.range(0)));
  const DocumentEntrySet previous = DocumentBrowserQuery::buildModelObjectSet(update.before, kNoDownload);
  for (auto _ : state) {
    auto changed = DocumentBrowserQuery::buildModelObjectSet(update.changed, kNoDownload, &previous);
    auto removed = DocumentBrowserQuery::buildModelObjectSet(update.removed, kNoDownload, &previous);
    auto added = DocumentBrowserQuery::buildModelObjectSet(update.added, kNoDownload, &previous);
    auto results = DocumentBrowserQuery::buildModelObjectSet(update.after, kNoDownload, &previous);
    std::vector<DocumentBrowserAnimation> animations;
    if constexpr (kHashed) {
      animations = DocumentBrowserQuery::diffQueryResults(results, previous, removed, added, changed);
    } else {
      animations = detail::diffQueryResultsWith(results, previous, removed, added, changed, linearIndex);
    }
    benchmark::DoNotOptimize(animations);
  }
}
BENCHMARK_TEMPLATE(BM_UpdateOfFiveThousand, true)->Name("UpdateOfFiveThousand/hashed")->Arg(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_UpdateOfFiveThousand, false)->Name("UpdateOfFiveThousand/linear")->Arg(kChanges)->Unit(benchmark::kMillisecond);

// The diff alone, on sets already built.
template <bool kHashed>
void BM_DiffOfFiveThousand(benchmark::State& state) {
  const Update update = makeUpdate(int(state.range(0)));
  const DocumentEntrySet previous = DocumentBrowserQuery::buildModelObjectSet(update.before, kNoDownload);
  const auto changed = DocumentBrowserQuery::buildModelObjectSet(update.changed, kNoDownload, &previous);
  const auto removed = DocumentBrowserQuery::buildModelObjectSet(update.removed, kNoDownload, &previous);
  const auto added = DocumentBrowserQuery::buildModelObjectSet(update.added, kNoDownload, &previous);
  const auto results = DocumentBrowserQuery::buildModelObjectSet(update.after, kNoDownload, &previous);
  for (auto _ : state) {
    if constexpr (kHashed) {
      benchmark::DoNotOptimize(DocumentBrowserQuery::diffQueryResults(results, previous, removed, added, changed));
    } else {
      benchmark::DoNotOptimize(
          detail::diffQueryResultsWith(results, previous, removed, added, changed, linearIndex));
    }
  }
}
BENCHMARK_TEMPLATE(BM_DiffOfFiveThousand, true)->Name("DiffOfFiveThousand/hashed")->Arg(kChanges)->Arg(kManyChanges)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_DiffOfFiveThousand, false)->Name("DiffOfFiveThousand/linear")->Arg(kChanges)->Arg(kManyChanges)->Unit(benchmark::kMicrosecond);

// The gathering: every entry made and its name normalized.
void BM_FirstSetOfFiveThousand(benchmark::State& state) {
  const Update update = makeUpdate(int(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(DocumentBrowserQuery::buildModelObjectSet(update.before, kNoDownload));
  }
}
BENCHMARK(BM_FirstSetOfFiveThousand)->Arg(kChanges)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velto
