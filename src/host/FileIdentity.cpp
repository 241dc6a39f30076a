/*
 * Compares host names by the file behind them and words the refusal of a device as an output path.
 */
#include "host/FileIdentity.h"

#include <filesystem>
#include <system_error>

bool NamesSameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    if (!error) {
        return same;
    }
    // Reached when equivalent fails, as it does when neither name exists.
    const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path second =
        error ? fs::path() : fs::weakly_canonical(fs::absolute(b, error), error);
    return error ? a == b : first == second;
}

std::string DeviceTargetProblem(const std::string& path, const std::string& device) {
    // Tested first, since NamesDevice would give the vaguer message.
    if (!device.empty() && NamesSameFile(path, device)) {
        return path + " is the device of this run";
    }
    if (NamesDevice(path.c_str())) {
        return path + " is a device";
    }
    return std::string();
}
