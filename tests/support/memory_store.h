#pragma once
// A credential store in memory for tests that need no real keyring: it keeps
// every call in order and can refuse chosen names.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/credentials.h"

namespace orvix::test {

class MemoryStore : public CredentialStore {
 public:
  Status lookup(std::string_view name, std::string& value) override {
    calls.push_back("lookup " + std::string(name));
    auto it = entries.find(std::string(name));
    if (it == entries.end()) return Status::NotFound;
    value = it->second;
    return Status::Ok;
  }
  Status store(std::string_view name, std::string_view value) override {
    calls.push_back("store " + std::string(name));
    if (refuse.count(std::string(name))) return Status::Failed;
    entries[std::string(name)] = std::string(value);
    return Status::Ok;
  }
  Status remove(std::string_view name) override {
    calls.push_back("remove " + std::string(name));
    removed.emplace_back(name);
    if (refuse.count(std::string(name))) return Status::Failed;
    return entries.erase(std::string(name)) ? Status::Ok : Status::NotFound;
  }

  std::map<std::string, std::string> entries;
  std::set<std::string> refuse;  // store and remove fail for these
  std::vector<std::string> calls;
  std::vector<std::string> removed;
};

}  // namespace orvix::test
