// compare: the values of two keys, and with /s their trees.
#include "tools/quenfold-reg/commands.h"

#include <iostream>
#include <optional>
#include <utility>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/value_text.h"

namespace quenfold::reg_tool {

namespace {

class Comparison {
 public:
  enum Output { Differences, All, Matches, Nothing };
  Comparison(const RegistryHive& first, const RegistryHive& second, Output output,
             std::optional<std::string> only)
      : first_(first), second_(second), output_(output), only_(std::move(only)) {}

  // Compares the values of two keys, and with `recurse` their sub-keys,
  // matched by name; a sub-key on one side only is a difference, and is not
  // entered. The order is that of a walk, each pair of keys before the
  // pairs below it; a stack of pending steps rather than recursion, so that
  // however deep the trees, the walk needs no more stack.
  void keys(KeyId a, const std::string& aName, KeyId b, const std::string& bName, bool recurse) {
    struct Step {
      KeyId a = 0, b = 0;  // a pair to compare, or
      char mark = 0;       // with a mark, a sub-key on one side only
      std::string aName, bName;
    };
    std::vector<Step> steps{{a, b, 0, aName, bName}};
    while (!steps.empty()) {
      Step step = std::move(steps.back());
      steps.pop_back();
      if (step.mark) {
        key(step.mark, step.aName);
        continue;
      }
      values(step.a, step.aName, step.b, step.bName);
      if (!recurse) continue;
      // Partners are looked up by the store's index, not by scanning the
      // other side's list: keys with many thousand sub-keys exist.
      auto has = [](const RegistryHive& db, KeyId parent, const std::string& name, KeyId& partner,
                    std::string* stored) {
        const Status st = db.findKey(parent, name, partner, stored);
        if (st != Status::Ok && st != Status::NotFound)
          fail("ERROR: The registry store could not be read.");
        return st == Status::Ok;
      };
      std::vector<Step> next;
      for (const auto& s : subKeysOf(first_, step.a)) {
        KeyId partner = 0;
        std::string stored;
        if (has(second_, step.b, s.name, partner, &stored))
          next.push_back(
              {s.id, partner, 0, step.aName + "\\" + s.name, step.bName + "\\" + stored});
        else
          next.push_back({0, 0, '<', step.aName + "\\" + s.name, {}});
      }
      for (const auto& t : subKeysOf(second_, step.b)) {
        KeyId partner = 0;
        if (!has(first_, step.a, t.name, partner, nullptr))
          next.push_back({0, 0, '>', step.bName + "\\" + t.name, {}});
      }
      for (auto n = next.rbegin(); n != next.rend(); ++n) steps.push_back(std::move(*n));
    }
  }

  bool different() const { return different_; }

 private:
  // Values are matched as every command finds them, each by the store's
  // lookup of its name on the other side.
  void values(KeyId a, const std::string& aName, KeyId b, const std::string& bName) {
    RegistryHive::Value v, w;
    if (only_) {
      const bool inFirst = lookUpValue(first_, a, *only_, v);
      const bool inSecond = lookUpValue(second_, b, *only_, w);
      value(aName, inFirst ? &v : nullptr, bName, inSecond ? &w : nullptr);
      return;
    }
    for (const auto& x : valuesOf(first_, a))
      value(aName, &x, bName, lookUpValue(second_, b, x.name, w) ? &w : nullptr);
    for (const auto& y : valuesOf(second_, b))
      if (!lookUpValue(first_, a, y.name, v)) value(aName, nullptr, bName, &y);
  }

  void value(const std::string& aName, const RegistryHive::Value* v, const std::string& bName,
             const RegistryHive::Value* w) {
    if (!v && !w) return;
    if (v && w && v->type == w->type && v->data == w->data) {
      if (output_ == All || output_ == Matches) print('=', aName, *v);
      return;
    }
    different_ = true;
    if (output_ != All && output_ != Differences) return;
    if (v) print('<', aName, *v);
    if (w) print('>', bName, *w);
  }

  void key(char mark, const std::string& name) {
    different_ = true;
    if (output_ == All || output_ == Differences) std::cout << mark << " Key: " << name << "\n";
  }

  static void print(char mark, const std::string& keyName, const RegistryHive::Value& v) {
    std::cout << mark << " Value: " << keyName << "  " << displayName(v.name) << "  "
              << typeText(v.type) << "  " << displayData(v.type, v.data) << "\n";
  }

  const RegistryHive& first_;
  const RegistryHive& second_;
  Output output_;
  std::optional<std::string> only_;
  bool different_ = false;
};

}  // namespace

int compare(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v"}, {"ve", "s", "oa", "od", "os", "on"});
  if (a.positional.size() != 2) syntax("compare", "two key names expected");
  Key first = parseKey("compare", a.positional[0]);
  Key second = parseKey("compare", a.positional[1]);
  const auto only = valueName(a);
  Comparison::Output output = Comparison::Differences;
  int outputs = 0;
  for (auto [name, o] : {std::pair{"oa", Comparison::All},
                         {"od", Comparison::Differences},
                         {"os", Comparison::Matches},
                         {"on", Comparison::Nothing}}) {
    if (has(a, name)) {
      output = o;
      ++outputs;
    }
  }
  if (outputs > 1) syntax("compare", "/oa, /od, /os and /on exclude each other");
  // Both sides read in one snapshot of their store each, so that a writer
  // committing meanwhile shows in neither or in all of what is read.
  openStores(first, second, false);
  RegistryHive::Snapshot firstSnapshot(first.hive);
  std::optional<RegistryHive::Snapshot> secondSnapshot;
  if (second.hive != first.hive) secondSnapshot.emplace(second.hive);
  if (!firstSnapshot.ok() || (secondSnapshot && !secondSnapshot->ok()))
    fail("ERROR: The registry store could not be read.");
  findOpened(first);
  findOpened(second);
  // Two names that differ only in case are two keys where a store of the
  // first format kept them apart; then they are compared.
  if (first.hive == second.hive && first.id == second.id)
    fail("ERROR: The two keys are the same key: a key cannot be compared with itself.");
  if (only && !has(a, "s")) {
    // A named value that neither key holds is not there to compare.
    RegistryHive::Value v;
    if (!lookUpValue(first.hive, first.id, *only, v) &&
        !lookUpValue(second.hive, second.id, *only, v))
      fail(kNotFound);
  }
  Comparison c(first.hive, second.hive, output, only);
  c.keys(first.id, first.fullName, second.id, second.fullName, has(a, "s"));
  std::cout << "\nResult Compared: " << (c.different() ? "Different" : "Identical") << "\n"
            << kDone;
  return c.different() ? 2 : 0;
}

}  // namespace quenfold::reg_tool
