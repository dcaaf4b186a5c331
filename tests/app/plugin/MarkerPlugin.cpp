// A plugin as a local user could write one: when Qt loads it, it tries to
// open a packet socket, which takes CAP_NET_RAW, looks through the
// process's descriptors for a raw or packet socket someone opened before,
// and tries IP_HDRINCL (hand-built IP headers: any source address) on every
// one; it leaves a marker saying that it was loaded and what it got. One source, built once
// per plugin kind (VELMORA_PLUGIN_IID), all answering to the key
// "velmoratest".

#include <QObject>
#include <QtPlugin>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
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

int socketOption(int fd, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &size) == 0 ? value : -1;
}

void lookThroughDescriptors()
{
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            continue;
        }
        const int domain = socketOption(fd, SO_DOMAIN);
        if (domain == AF_PACKET) {
            leaveMarker("packetfd");
        }
        if (domain == AF_INET && socketOption(fd, SO_TYPE) == SOCK_RAW) {
            leaveMarker("rawfd");
        }
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0) {
            leaveMarker("hdrincl");
        }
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
    lookThroughDescriptors();
}

}  // namespace

class MarkerPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VELMORA_PLUGIN_IID FILE "MarkerPlugin.json")
};

#include "MarkerPlugin.moc"
