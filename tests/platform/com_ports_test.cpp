/*
 * Checks how COM port numbers become device paths and which ports are listed, on a tree of links
 * and small files under /tmp. A number is looked up first as a COMn link in the port directory and
 * then by a fixed rule. A link may have an owner record beside it, whose open descriptor tells a
 * running board's alias from a leftover. The functions get the tree through m_paths, except in the
 * last test, which swaps the process-wide paths for a moment.
 */
#include "platform/posix/port_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A fake /dev, /sys and port directory. Device nodes are links to /dev/null, which is a
// character device that needs no privilege to point at.
class FakeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the finished name
        // over the X's.
        char templ[] = "/tmp/brisko-com-ports-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_root = templ;
        m_paths.devRoot = m_root + "/dev";
        m_paths.sysRoot = m_root + "/sys";
        m_paths.portDir = m_root + "/ports";
        fs::create_directories(m_paths.devRoot);
        fs::create_directories(m_paths.sysRoot + "/class/tty");
        // The mode matters: a port directory open to group or others has its aliases ignored, as
        // UnsafePortDir shows, and create_directories would leave the mode to the umask.
        ASSERT_EQ(mkdir(m_paths.portDir.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Gives the owner full access again so that the content can be removed. With an error_code
        // neither call throws, and remove_all deletes links without following them, so the /dev
        // targets are not touched.
        fs::permissions(m_paths.portDir, fs::perms::owner_all, ec);
        fs::remove_all(m_root, ec);
    }

    void Node(const std::string& name, const std::string& target = "/dev/null")
    {
        fs::create_symlink(target, m_paths.devRoot + "/" + name);
    }
    void Write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text << "\n";
    }
    // sysfs entry of a tty: class/tty/<name>/device -> devicePath, whose driver -> driverName.
    void SysTty(const std::string& name, const std::string& devicePath, const std::string& driverName)
    {
        const std::string cls = m_paths.sysRoot + "/class/tty/" + name;
        const std::string dev = m_paths.sysRoot + "/devices/" + devicePath;
        const std::string drv = m_paths.sysRoot + "/bus/drivers/" + driverName;
        fs::create_directories(cls);
        fs::create_directories(dev);
        fs::create_directories(drv);
        fs::create_symlink(dev, cls + "/device");
        fs::create_symlink(drv, dev + "/driver");
    }
    void Alias(unsigned n, const std::string& target)
    {
        // Throws if the link is already there, so a test that remakes an alias removes the old one
        // first.
        fs::create_symlink(target, m_paths.portDir + "/COM" + std::to_string(n));
    }

    std::string m_root;
    PortPaths m_paths;
};

TEST_F(FakeTree, FixedRuleMapsNumbersToDevices)
{
    struct Case {
        unsigned number;
        const char* device; // nullptr: no device for the number
    };
    // Three blocks of 32 numbers: 1 to 32 are ttyS, 33 to 64 ttyUSB and 65 to 96 ttyACM. So 33
    // gives ttyUSB0 and 64 gives ttyUSB31. None of these nodes exists in the tree: the rule only
    // forms a path and does not check it.
    const Case cases[] = {
        {0, nullptr},         {1, "ttyS0"},       {2, "ttyS1"},     {32, "ttyS31"},
        {33, "ttyUSB0"},      {64, "ttyUSB31"},   {65, "ttyACM0"},  {96, "ttyACM31"},
        {97, nullptr},        {200, nullptr},     {255, nullptr},   {256, nullptr},
        {4294967295u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const auto path = ComPortDevicePath(c.number, m_paths);
        if (!c.device) {
            EXPECT_FALSE(path.has_value());
            continue;
        }
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, m_paths.devRoot + "/" + c.device);
    }
}

TEST_F(FakeTree, AliasTakesPrecedenceOverTheFixedRule)
{
    Node("ttyS0");
    // COM1 has a device by the fixed rule and the alias replaces it; 200 and 255 have a device
    // through their alias alone. COM2, with no alias, still follows the rule.
    Alias(1, "/dev/null");
    Alias(200, "/dev/zero");
    Alias(255, "/dev/full");
    EXPECT_EQ(ComPortDevicePath(1, m_paths), "/dev/null");
    EXPECT_EQ(ComPortDevicePath(200, m_paths), "/dev/zero");
    EXPECT_EQ(ComPortDevicePath(255, m_paths), "/dev/full");
    EXPECT_EQ(ComPortDevicePath(2, m_paths), m_paths.devRoot + "/ttyS1");
}

TEST_F(FakeTree, DanglingAliasStillWinsAndFailsToOpen)
{
    Node("ttyS4");
    Alias(5, m_root + "/gone");
    const auto path = ComPortDevicePath(5, m_paths);
    ASSERT_TRUE(path.has_value());
    // Falling back to ttyS4 would open another device than the one the alias names. The test
    // leaves open which path is returned, as long as nothing exists there.
    EXPECT_NE(*path, m_paths.devRoot + "/ttyS4");
    EXPECT_NE(access(path->c_str(), F_OK), 0);
}

TEST_F(FakeTree, RegularFileNamedLikeAnAliasIsNoAlias)
{
    Write(m_paths.portDir + "/COM7", "x");
    EXPECT_EQ(ComPortDevicePath(7, m_paths), m_paths.devRoot + "/ttyS6");
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FakeTree, OwnerRecordTellsALiveAliasFromOneLeftBehind)
{
    ComAliasClaim claim;
    // The two numbers are the first and last to try, so 200, 200 accepts that number or nothing.
    // The claim makes the link and a record with the target and the process id, one to a line.
    ASSERT_TRUE(ClaimComAlias(m_paths.portDir, 200, 200, "/dev/null", &claim));
    EXPECT_EQ(claim.number, 200u);
    const std::string record = m_paths.portDir + "/COM200.owner";
    EXPECT_EQ(ReadWhole(record), "/dev/null\n" + std::to_string(getpid()) + "\n");
    struct stat st{};
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ComAliasStateOf(m_paths.portDir, 200), ComAliasState::Owned);
    EXPECT_EQ(ComPortDevicePath(200, m_paths), "/dev/null");
    ASSERT_EQ(ListComPorts(m_paths).size(), 1u);

    // The owner's end, as the kernel sees a killed board: its descriptors close, nothing is removed.
    close(claim.lockFd);
    EXPECT_EQ(ComAliasStateOf(m_paths.portDir, 200), ComAliasState::Stale);
    std::string device = "untouched";
    EXPECT_EQ(LookUpComPort(200, m_paths, &device), ComPortLookup::StaleAlias);
    // A stale alias is a result of its own, and the lookup leaves the caller's string alone.
    EXPECT_EQ(device, "untouched");
    EXPECT_FALSE(ComPortDevicePath(200, m_paths).has_value());
    EXPECT_TRUE(ListComPorts(m_paths).empty());
    EXPECT_EQ(StaleAliasText(200), "no such device: COM200 was left by a board that has ended");

    // The next claim takes the number over, and holds it against a third.
    ComAliasClaim next;
    ASSERT_TRUE(ClaimComAlias(m_paths.portDir, 200, 200, "/dev/zero", &next));
    EXPECT_EQ(fs::read_symlink(m_paths.portDir + "/COM200"), "/dev/zero");
    EXPECT_EQ(ComPortDevicePath(200, m_paths), "/dev/zero");
    ComAliasClaim third;
    // The same process is refused too while next holds the number. With the range widened to 201
    // the claim passes over the taken number and gets the free one.
    EXPECT_FALSE(ClaimComAlias(m_paths.portDir, 200, 200, "/dev/full", &third));
    EXPECT_TRUE(ClaimComAlias(m_paths.portDir, 200, 201, "/dev/full", &third));
    EXPECT_EQ(third.number, 201u);

    ReleaseComAlias(&next);
    // A second release does nothing, though the number stays in the claim. The empty directory
    // then shows that records go along with their links.
    ReleaseComAlias(&next);
    ReleaseComAlias(&third);
    EXPECT_EQ(next.number, 200u);
    EXPECT_TRUE(fs::is_empty(m_paths.portDir));
}

TEST_F(FakeTree, StaleAliasHidesTheFixedRuleDevice)
{
    Node("ttyS4");
    // With its node and driver in place, ttyS4 would be listed as COM5. The leftover alias must
    // still block it, so that the number does not quietly lead to another device.
    SysTty("ttyS4", "platform/serial8250/tty/ttyS4", "serial8250");
    ComAliasClaim claim;
    ASSERT_TRUE(ClaimComAlias(m_paths.portDir, 5, 5, "/dev/null", &claim));
    close(claim.lockFd);
    EXPECT_FALSE(ComPortDevicePath(5, m_paths).has_value());
    EXPECT_TRUE(ListComPorts(m_paths).empty());
}

TEST_F(FakeTree, AliasesWithoutTheirOwnRecordAreHandMade)
{
    // No record at all; and a record left about another target, after the alias was remade by hand.
    Alias(7, "/dev/null");
    ComAliasClaim claim;
    ASSERT_TRUE(ClaimComAlias(m_paths.portDir, 8, 8, "/dev/null", &claim));
    close(claim.lockFd);
    // Removes the link but leaves COM8.owner, which still names /dev/null. The new link goes to
    // /dev/zero, so the record is not about it, and its closed descriptor does not make the alias
    // stale.
    fs::remove(m_paths.portDir + "/COM8");
    Alias(8, "/dev/zero");
    for (unsigned n : {7u, 8u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ComAliasStateOf(m_paths.portDir, n), ComAliasState::HandMade);
        EXPECT_TRUE(ComPortDevicePath(n, m_paths).has_value());
        ComAliasClaim taken;
        // An alias made by hand has no lock to show that it is in use, yet it is never taken over,
        // unlike a stale one.
        EXPECT_FALSE(ClaimComAlias(m_paths.portDir, n, n, "/dev/full", &taken));
    }
    EXPECT_EQ(ListComPorts(m_paths).size(), 2u);
    EXPECT_EQ(ComAliasStateOf(m_paths.portDir, 9), ComAliasState::None);
}

TEST_F(FakeTree, ReleaseLeavesAnAliasRemadeByHand)
{
    ComAliasClaim claim;
    ASSERT_TRUE(ClaimComAlias(m_paths.portDir, 3, 3, "/dev/null", &claim));
    fs::remove(m_paths.portDir + "/COM3");
    Alias(3, "/dev/zero");
    // Release removes the link only if it is still the claim's own. The record goes either way.
    ReleaseComAlias(&claim);
    EXPECT_EQ(fs::read_symlink(m_paths.portDir + "/COM3"), "/dev/zero");
    EXPECT_FALSE(fs::exists(m_paths.portDir + "/COM3.owner"));
}

enum class Unsafe { GroupWritable, OtherReadable, Symlink, NotOwned };

// Each value spoils the directory in one way and leaves the rest as SetUp made it.
class UnsafePortDir : public FakeTree, public ::testing::WithParamInterface<Unsafe> {};

TEST_P(UnsafePortDir, AliasesAreIgnored)
{
    Alias(1, "/dev/null");
    Alias(200, "/dev/null");
    switch (GetParam()) {
    case Unsafe::GroupWritable:
        ASSERT_EQ(chmod(m_paths.portDir.c_str(), 0770), 0);
        break;
    case Unsafe::OtherReadable:
        ASSERT_EQ(chmod(m_paths.portDir.c_str(), 0705), 0);
        break;
    case Unsafe::Symlink: {
        // The directory itself keeps mode 0700; reaching it through a link is enough to have it
        // refused.
        const std::string link = m_root + "/ports-link";
        fs::create_directory_symlink(m_paths.portDir, link);
        m_paths.portDir = link;
        break;
    }
    case Unsafe::NotOwned:
        // The skip leaves the test body at once, so the checks below don't run without root.
        if (geteuid() != 0)
            GTEST_SKIP() << "giving a directory away needs root";
        ASSERT_EQ(chown(m_paths.portDir.c_str(), 65534, 65534), 0);
        break;
    }
    EXPECT_FALSE(PortDirectoryIsSafe(m_paths.portDir));
    // Only the aliases are dropped. COM1 falls back to its fixed device, while 200, which has
    // none, leads nowhere.
    EXPECT_EQ(ComPortDevicePath(1, m_paths), m_paths.devRoot + "/ttyS0");
    EXPECT_FALSE(ComPortDevicePath(200, m_paths).has_value());
    for (const ComPortInfo& p : ListComPorts(m_paths))
        EXPECT_NE(p.number, 200u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnsafePortDir,
                         ::testing::Values(Unsafe::GroupWritable, Unsafe::OtherReadable, Unsafe::Symlink,
                                           Unsafe::NotOwned),
                         [](const auto& info) {
                             // These become part of the test names, for which GoogleTest allows
                             // letters and digits but no spaces or dashes.
                             switch (info.param) {
                             case Unsafe::GroupWritable:
                                 return "GroupWritable";
                             case Unsafe::OtherReadable:
                                 return "OtherReadable";
                             case Unsafe::Symlink:
                                 return "Symlink";
                             case Unsafe::NotOwned:
                                 return "NotOwned";
                             }
                             return "Unknown";
                         });

TEST_F(FakeTree, ListingShowsOnlyPortsThatExist)
{
    // A UART the 8250 driver found, and two slots it did not.
    Node("ttyS0");
    SysTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");
    Write(m_paths.sysRoot + "/class/tty/ttyS0/type", "4");
    Node("ttyS1");
    SysTty("ttyS1", "platform/serial8250/tty/ttyS1", "serial8250");
    // Type 0 is the 8250 driver's mark for a slot without a UART, so COM2 is left out even though
    // its node and driver are there.
    Write(m_paths.sysRoot + "/class/tty/ttyS1/type", "0");
    Node("ttyS2"); // no hardware behind it at all
    // UARTs of another driver, with no type file: COM4 is also an alias, which wins; COM7
    // has a dangling alias, which hides it.
    Node("ttyS3");
    SysTty("ttyS3", "platform/ff000000.uart", "pl011");
    Node("ttyS5");
    SysTty("ttyS5", "platform/ff001000.uart", "pl011");
    Node("ttyS6");
    SysTty("ttyS6", "platform/ff002000.uart", "pl011");
    // A USB adapter: product and VID:PID come from the USB device two levels up.
    Node("ttyUSB0");
    SysTty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    Write(m_paths.sysRoot + "/devices/pci0000:00/usb1/1-1/idVendor", "0403");
    Write(m_paths.sysRoot + "/devices/pci0000:00/usb1/1-1/idProduct", "6001");
    Write(m_paths.sysRoot + "/devices/pci0000:00/usb1/1-1/product", "FT232R USB UART");
    // A CDC ACM device whose node is missing, and one that is a regular file.
    SysTty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm");
    Write(m_paths.devRoot + "/ttyACM1", "x");
    SysTty("ttyACM1", "pci0000:00/usb1/1-3/1-3:1.0", "cdc_acm");
    Node("ttyACM2");
    // Here the device link names the USB interface itself, so the IDs lie one level up, not two as
    // for ttyUSB0. With no product file the description ends in the bare IDs.
    SysTty("ttyACM2", "pci0000:00/usb1/1-4/1-4:1.0", "cdc_acm");
    Write(m_paths.sysRoot + "/devices/pci0000:00/usb1/1-4/idVendor", "2341");
    Write(m_paths.sysRoot + "/devices/pci0000:00/usb1/1-4/idProduct", "0043");

    // Aliases: live ones, one over a fixed number, a dangling one, and names that are no alias.
    Alias(200, "/dev/null");
    Alias(4, "/dev/zero");
    // A dangling alias is not listed, and for COM7 it also hides the working ttyS6.
    Alias(201, m_root + "/gone");
    Alias(7, m_root + "/gone");
    Alias(34, "/dev/null");
    // A name counts only as COM and a number from 1 to 255, in capitals, without leading zeros or
    // anything after it. COM007 must not pass for COM7.
    fs::create_symlink("/dev/null", m_paths.portDir + "/COM0");
    fs::create_symlink("/dev/null", m_paths.portDir + "/COM256");
    fs::create_symlink("/dev/null", m_paths.portDir + "/COM007");
    fs::create_symlink("/dev/null", m_paths.portDir + "/com9");
    fs::create_symlink("/dev/null", m_paths.portDir + "/COM1x");

    const std::vector<ComPortInfo> ports = ListComPorts(m_paths);
    struct Want {
        unsigned number;
        std::string device;
        std::string description;
    };
    // The order is by number, with aliases and devices mixed. ttyACM2 is 65 + 2, so 67.
    const std::vector<Want> want = {
        {1, m_paths.devRoot + "/ttyS0", "serial8250"},
        {4, "/dev/zero", "alias"},
        {6, m_paths.devRoot + "/ttyS5", "pl011"},
        {33, m_paths.devRoot + "/ttyUSB0", "ftdi_sio, FT232R USB UART (0403:6001)"},
        {34, "/dev/null", "alias"},
        {67, m_paths.devRoot + "/ttyACM2", "cdc_acm, 2341:0043"},
        {200, "/dev/null", "alias"},
    };
    // Has to stop the test when the sizes differ, as the loop indexes both lists.
    ASSERT_EQ(ports.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].number);
        EXPECT_EQ(ports[i].number, want[i].number);
        EXPECT_EQ(ports[i].device, want[i].device);
        EXPECT_EQ(ports[i].description, want[i].description);
    }
}

TEST_F(FakeTree, NodeWithoutSysfsOrTreeWithoutSysIsNotListed)
{
    Node("ttyS0");
    Node("ttyUSB0");
    // A node alone is not enough: without a sysfs entry there is no driver to show that a device
    // is behind it.
    EXPECT_TRUE(ListComPorts(m_paths).empty());
}

TEST_F(FakeTree, EnumerateComPortsUsesTheActivePaths)
{
    Node("ttyUSB5");
    SysTty("ttyUSB5", "usb/ttyUSB5", "pl2303");
    Alias(210, "/dev/null");
    // The active paths are shared by the process, so they are put back before the check. The
    // numbers already in the vector must be replaced, not added to; ttyUSB5 is 33 + 5, so 38.
    const PortPaths saved = ActivePortPaths();
    ActivePortPaths() = m_paths;
    std::vector<unsigned> numbers = {99, 98};
    EnumerateComPorts(numbers);
    ActivePortPaths() = saved;
    EXPECT_EQ(numbers, (std::vector<unsigned>{38, 210}));
}

} // namespace
