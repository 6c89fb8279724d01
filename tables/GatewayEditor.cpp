#include "tables/GatewayEditor.h"

#include <filesystem>
#include <system_error>

#include "config/Setup.h"
#include "platform/ProfileFile.h"

namespace korvane {

namespace {

constexpr std::size_t kPathLength = 254;
constexpr std::size_t kFormatLength = 14;

std::string Directory(std::string dir) {
    if (!dir.empty() && dir.back() == '\\') dir.back() = '/';
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

std::string GatewayEditor::FilePath(const ServerContext& server) {
    if (!server.setup) return {};
    std::string name = server.setup->GetGatewayDatabase();
    if (name.empty()) return {};
    return name.front() == '/' ? name : server.programDir + name;
}

bool GatewayEditor::GetGatewayPath(const ServerContext& server, std::string_view domain,
                                   Gateway& gateway) {
    gateway = Gateway{};
    std::string path = FilePath(server);
    std::error_code ec;
    if (path.empty() || domain.empty() || !std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    platform::ProfileFile file(path);
    if (file.GetString("Gateways", domain, "", kPathLength).empty()) return false;
    gateway.messages = Directory(file.GetString(domain, "Messages", "", kPathLength));
    gateway.files = Directory(file.GetString(domain, "Files", "", kPathLength));
    std::string extract = file.GetString(domain, "AutoExtract", "Yes", kPathLength);
    gateway.autoExtract = !extract.empty() && (extract.front() == 'Y' || extract.front() == 'y');
    gateway.format = file.GetString(domain, "MBF", "RFC822", kFormatLength);
    if (gateway.format.empty()) gateway.format = "RFC822";
    return true;
}

bool GatewayEditor::Save(const ServerContext& server, std::string_view domain,
                         const Gateway& gateway) {
    std::string path = FilePath(server);
    if (path.empty() || domain.empty()) return false;
    platform::ProfileFile file(path);
    if (gateway.messages.empty() && gateway.files.empty()) return file.RemoveSection(domain);
    return file.WriteString("Gateways", domain, domain) &&
           file.WriteString(domain, "Messages", Directory(gateway.messages)) &&
           file.WriteString(domain, "Files", Directory(gateway.files)) &&
           file.WriteString(domain, "AutoExtract", gateway.autoExtract ? "Yes" : "No") &&
           file.WriteString(domain, "MBF", gateway.format);
}

bool GatewayEditor::Remove(const ServerContext& server, std::string_view domain) {
    std::string path = FilePath(server);
    if (path.empty() || domain.empty()) return false;
    platform::ProfileFile file(path);
    return file.RemoveSection(domain) && file.RemoveKey("Gateways", domain);
}

}  // namespace korvane
