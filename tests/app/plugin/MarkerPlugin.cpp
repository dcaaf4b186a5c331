// A plugin as a local user could write one: when Qt loads it, it tries to
// open a packet socket, which takes CAP_NET_RAW, and leaves a marker saying
// that it was loaded and whether the socket opened. One source, built once
// per plugin kind (VELMORA_PLUGIN_IID), all answering to the key
// "velmoratest".

#include <QObject>
#include <QtPlugin>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void leaveMarker(const char* name)
{
    const char* folder = std::getenv("VELMORA_PLUGIN_MARKERS");
    if (!folder) {
        return;
    }
    const std::string path = std::string(folder) + "/" + name + "-" + VELMORA_PLUGIN_KIND;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Runs as the library is loaded, before Qt even asks for the plugin's class.
__attribute__((constructor)) void tryPacketSocket()
{
    leaveMarker("loaded");
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd >= 0) {
        leaveMarker("packet");
        ::close(fd);
    }
}

}  // namespace

class MarkerPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VELMORA_PLUGIN_IID FILE "MarkerPlugin.json")
};

#include "MarkerPlugin.moc"
