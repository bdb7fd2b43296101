// An index-file verifier for tests, written from the file layout independently of the engine's
// reader. It checks every page of a compound index file as this system writes it: both headers,
// the tree rules (root flag, all leaves on one level, neighbour links per level, interior
// entries equal to their child's last entry, key order by the collation, the record-number
// order of equal keys), the compact leaves byte for byte (masks, exact free bytes, a zero gap,
// the duplicate and trailing counts as short as the rules make them), and that every page is a
// header, a node or on the free chain exactly once. It returns the entries of each tag in order,
// so a test can compare them with the records it expects.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tables/internal/cdx.h"

namespace testing_support {

struct CdxTagContents {
  std::string name;
  std::string keyExpression;
  uint16_t keyLength = 0;
  std::vector<tables::KeyEntry> entries;
};

struct CdxReport {
  std::vector<std::string> errors;
  std::vector<CdxTagContents> tags;  // in ascending order of header offsets
  bool ok() const { return errors.empty(); }
  std::string text() const;
};

// `types`: the key type of each tag by name; tags not listed are character tags.
CdxReport verifyCdx(const std::string& bytes,
                    const std::map<std::string, tables::KeyType>& types = {});
CdxReport verifyCdx(const std::vector<uint8_t>& bytes,
                    const std::map<std::string, tables::KeyType>& types = {});
CdxReport verifyCdxFile(const std::string& path,
                        const std::map<std::string, tables::KeyType>& types = {});

}  // namespace testing_support
