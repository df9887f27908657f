// A stand-in installer: writes its arguments and open descriptors to the file
// named by UPDATE_MARKER, so a test sees what it was started with.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char**) {
    const char* marker = std::getenv("UPDATE_MARKER");
    if (!marker)
        return 2;
    std::string text = "argc=" + std::to_string(argc - 1) + "\nfds=";
    if (DIR* dir = opendir("/proc/self/fd")) {
        const std::string own = std::to_string(dirfd(dir));
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != own)
                text += name + " ";
        }
        closedir(dir);
    }
    text += "\n";
    std::string part = std::string(marker) + ".part";
    std::FILE* f = std::fopen(part.c_str(), "w");
    if (!f)
        return 3;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return std::rename(part.c_str(), marker) == 0 ? 0 : 4;
}
