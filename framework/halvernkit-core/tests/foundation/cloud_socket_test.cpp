#include <halvern/foundation/cloud/socket.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace halvern::foundation::cloud {
namespace {

// A listening socket on 127.0.0.1 with an ephemeral port, or on a Unix path.
class Listener {
public:
    // Binds port 0 on loopback so the kernel picks a free port; getsockname then reads that port
    // back to build the address.
    static Listener tcp() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(fd, 8);
        return Listener(fd, "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    }
    static Listener unix_socket(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most sizeof sun_path - 1 bytes so the zero-filled struct keeps a terminating
        // null; longer paths are cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 8);
        return Listener(fd, "unix://" + path);
    }
    // The moved-from listener gets fd -1, so its destructor leaves alone the socket now owned
    // here.
    Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), address_(other.address_) {}
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& address() const { return address_; }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    // Accepts one connection and reads what is already there.
    std::string accept_and_read(std::size_t bytes) {
        // Reads until the requested byte count arrives or the peer closes or fails, then shrinks
        // the string to what was received.
        int client = ::accept(fd_, nullptr, nullptr);
        std::string data(bytes, '\0');
        std::size_t got = 0;
        while (got < bytes) {
            ssize_t n = ::read(client, data.data() + got, bytes - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(client);
        data.resize(got);
        return data;
    }

private:
    Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
    int fd_;
    std::string address_;
};

TEST(CloudSocket, AnnouncesDroppedLinesOnceUntilALineGetsThrough) {
    std::string address;
    {
        Listener closed = Listener::tcp();
        address = closed.address();
    }  // nothing listens on that port any more
    Socket socket(address);
    testing::internal::CaptureStderr();
    // All 100 writes fail, and only the first failure of the run should print a notice.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(socket.write_line("lost\n").has_value());
    std::string notices = testing::internal::GetCapturedStderr();
    std::string expected_start = "Halvern Cloud: EVENTS_DROPPED `" + address + "` can't be written: ";
    // rfind at position 0 checks that the notice begins with this text.
    EXPECT_EQ(notices.rfind(expected_start, 0), 0u) << notices;
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 1);
}

TEST(CloudSocket, ReconnectsAndAnnouncesTheNextFailureAgain) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("halvern-cloud-r-" + std::to_string(::getpid()) + ".sock")).string();
    // A socket file left from an earlier run would make bind fail, so it is removed first.
    std::filesystem::remove(path);
    Socket socket("unix://" + path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(socket.write_line("lost\n").has_value());  // no collector yet
    {
        Listener listener = Listener::unix_socket(path);
        // Now that a listener exists, this write reconnects and succeeds, ending the run of
        // failures.
        ASSERT_TRUE(socket.write_line("delivered\n").has_value());
        EXPECT_EQ(listener.accept_and_read(10), "delivered\n");
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(socket.write_line("lost again\n").has_value());
    std::string notices = testing::internal::GetCapturedStderr();
    // One notice for the first failure and one for the failure after the delivery.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 2) << notices;
}

TEST(CloudSocket, WritesToAUnixStreamSocket) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("halvern-cloud-" + std::to_string(::getpid()) + ".sock")).string();
    std::filesystem::remove(path);
    Listener listener = Listener::unix_socket(path);
    Socket socket(listener.address());
    ASSERT_TRUE(socket.write_line("{\"level\":\"info\"}\n").has_value());
    EXPECT_EQ(listener.accept_and_read(17), "{\"level\":\"info\"}\n");
    std::filesystem::remove(path);
}

TEST(CloudSocket, RefusesAddressesWithoutAScheme) {
    Socket socket("localhost:9000");
    auto connection = socket.connect();
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().message, "`localhost:9000` is a Unix socket");
    EXPECT_EQ(Socket("tcp://").connect().error().message, "`` has no address");
}

}  // namespace
}  // namespace halvern::foundation::cloud
