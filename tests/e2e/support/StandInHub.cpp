/*
 * Generates or takes a repository's files, serves them from a loopback hub and points the
 * process's environment at it for as long as the object lives. Both repository constructors end in
 * serve(), which starts the hub, fills it and only then sets the variables, since the hub's base
 * URL is one of the values. Each change goes through setVariable(), which keeps the former value
 * for the destructor.
 */
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Repo.hpp"
#include "diarizer-standins/StandInRepository.hpp"

#include <cstdlib>

namespace sonvale::testing {

StandInHub::StandInHub(Models models)
    : StandInHub(Repo::diarizer, [models](const std::filesystem::path &folder) {
          if (models == Models::realSize)
              standins::writeRealSizeRepository(folder);
          else
              standins::writeStandInRepository(folder);
      }) {}

StandInHub::StandInHub(Repo repo, const RepositoryWriter &writeRepository, Home home)
    : repo_(repo), temporaryHome_(home == Home::temporary) {
    // The generated files lie beside the "data" folder, not in it, so the model store starts out
    // empty.
    const auto generated = scratch_.path() / "generated";
    writeRepository(generated);
    serve(standins::repositoryFiles(generated));
    if (temporaryHome_) {
        std::filesystem::create_directories(homeFolder());
        setVariable("HOME", homeFolder().string());
    }
}

StandInHub::StandInHub(Repo repo, const std::map<std::string, std::string> &files) : repo_(repo) {
    serve(files);
}

void StandInHub::serve(const std::map<std::string, std::string> &files) {
    hub_ = std::make_unique<FakeModelHub>(repo_, repo_.revision());
    for (const auto &[path, content] : files)
        hub_->add(path, content);
    std::filesystem::create_directories(scratch_.path() / "data");
    setVariable("REGISTRY_URL", hub_->baseURL());
    setVariable("XDG_DATA_HOME", (scratch_.path() / "data").string());
}

StandInHub::~StandInHub() {
    // Undone newest first, so a variable set twice ends with the value it had before the first
    // change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->value)
            ::setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            ::unsetenv(it->name.c_str());
    }
}

void StandInHub::setVariable(const std::string &name, const std::string &value) {
    const char *previous = std::getenv(name.c_str());
    // The old value is copied before setenv(), which may invalidate the pointer from getenv(). An
    // unset variable is kept as nullopt, so that it is unset again and not left as an empty
    // string.
    saved_.push_back({name, previous ? std::optional<std::string>(previous) : std::nullopt});
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> StandInHub::environment() const {
    std::vector<std::string> variables{"REGISTRY_URL=" + hub_->baseURL(),
                                       "XDG_DATA_HOME=" + (scratch_.path() / "data").string()};
    if (temporaryHome_)
        variables.push_back("HOME=" + homeFolder().string());
    return variables;
}

std::filesystem::path StandInHub::homeFolder() const {
    return scratch_.path() / "home";
}

std::filesystem::path StandInHub::repositoryFolder() const {
    return scratch_.path() / "data" / "Sonvale" / "Models" / repo_.folderName();
}

} // namespace sonvale::testing
