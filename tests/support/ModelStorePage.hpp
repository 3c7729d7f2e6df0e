#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sonvale::testing {

// One row of the model folder table on the model-store page (docs/foundations.md): the cells' text
// between their back-quotes, and the root as written ("store" or "synthesis").
struct ModelStorePageRow {
    std::string repo;
    std::string hubPath;
    std::string folder;
    std::string root;
};

// The rows of the table that starts with the `Repo` header on `page`, in the page's order.
std::vector<ModelStorePageRow> modelStorePageRows(const std::filesystem::path &page);

// The row of the catalogue entry named `repo` (as the page writes it, "parakeetEou160"); fails the
// calling test when the page has none.
ModelStorePageRow modelStorePageRow(const std::filesystem::path &page, const std::string &repo);

} // namespace sonvale::testing
