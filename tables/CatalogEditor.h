#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

// One file catalog: a password and the files it offers, kept in "<name>.cat" in the program
// directory (first line the password, then one full path per line, CR LF line ends).
struct CatalogPacket {
    static constexpr std::size_t kNameLength = 8;
    static constexpr std::size_t kPasswordLength = 29;

    std::string name;
    std::string password;
    std::vector<std::string> files;

    // The catalog of a name or file name (".cat" added when missing, looked up in the
    // program directory); a catalog whose file is missing is empty but keeps its name.
    static CatalogPacket Load(const ServerContext& server, std::string_view nameOrFile);
};

// Why the editor refuses a catalog (kPassed when it does not); CatalogCheckText gives the
// text shown.
enum class CatalogCheck { kPassed, kNameLength, kNameHasSpace, kNeedPassword, kExists };
const char* CatalogCheckText(CatalogCheck check);
// The text with the catalog's name where it names one (kExists).
std::string CatalogCheckText(CatalogCheck check, std::string_view name);

// The file logic of catalogs. A catalog is only ever found through the list of catalogs (the
// base names of the "*.cat" files in the program directory): a name from outside never
// becomes part of a path.
class CatalogEditor {
  public:
    // The catalog names, in the order of the directory listing.
    static std::vector<std::string> ReadCatalogs(const std::string& programDir);
    // The file of the listed catalog whose name equals name ignoring case, or empty.
    static std::string FindCatalogFile(const ServerContext& server, std::string_view name);

    // 1 when the catalog is listed, its first line equals password ignoring case, and one of
    // its further lines equals file ignoring case; 0 otherwise. On 1, *stored (when given)
    // receives that line as the catalog holds it: the file to send.
    static int AllowAccess(const ServerContext& server, std::string_view catalog,
                           std::string_view password, std::string_view file,
                           std::string* stored = nullptr);

    static CatalogCheck Validate(const CatalogPacket& packet);
    // The same for a catalog edited from originalName (empty for a new one): it may not take
    // the name of another existing catalog (kExists).
    static CatalogCheck Validate(const ServerContext& server, const CatalogPacket& packet,
                                 std::string_view originalName);
    // Writes the catalog whole under its name (replacing the file atomically) and removes the
    // file of originalName when the catalog was renamed. False when it could not be written,
    // a name or path would break a line, or the name is another existing catalog's.
    static bool Save(const ServerContext& server, const CatalogPacket& packet,
                     std::string_view originalName);
    // Deletes the listed catalog's file; false when there is none.
    static bool Delete(const ServerContext& server, std::string_view name);
};

}  // namespace korvane
