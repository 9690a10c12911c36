// brisko-board: the virtual board as a program, on a pseudo-terminal with a COM alias or on a
// serial device, until SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brisko_version.h"
#include "sim/virtual_board.h"

namespace {

// The defaults and ranges in this text are written out by hand. They repeat the initial values in
// BoardOptions, BoardFaults and BoardCapabilities and the limits passed to Number and Mask in
// main, so a change there needs one here too.
const char kUsage[] =
    "Usage: brisko-board [options]\n"
    "Runs a virtual Brisko I/O test board until interrupted (SIGINT or SIGTERM).\n"
    "\n"
    "Line:\n"
    "  --port-dir DIR       directory of COM aliases (default: the per-user port directory)\n"
    "  --com N              register the alias COM<N>, 1-255 (default: first free from COM200);\n"
    "                       a number left by a board that has ended is taken over\n"
    "  --device PATH        run on this serial device instead of a pseudo-terminal\n"
    "Board:\n"
    "  --can N              CAN channels (default 2)\n"
    "  --uart N             UART channels (default 4)\n"
    "  --no-link            no kvLink2 extension link\n"
    "  --twi N              TWI devices (default 4)\n"
    "  --no-xbus            no XBUS test\n"
    "  --fail-comm LIST     comm test selections (1-7, comma-separated) that end in ERROR\n"
    "  --fail-twi LIST      TWI devices (0-3, comma-separated) whose test ends in ERROR\n"
    "  --fail-xbus          XBUS tests end in error\n"
    "  --test-time MS       how long a self-test runs (default 1500)\n"
    "  --rtc SECONDS        start the clock here (default: local time)\n"
    "  --calibration N      calibration value 0-31 (default 17)\n"
    "  --churn              every polled value changes at every read (digital ports, analog\n"
    "                       inputs, clock, calibration, test states), for benchmarks\n"
    "Faults:\n"
    "  --drop-every N       drop every Nth answer\n"
    "  --drop-after N       answer only the first N requests\n"
    "  --corrupt-every N    corrupt the CRC of every Nth answer\n"
    "  --delay MS           delay every answer\n"
    "  --error-every N      answer every Nth request with an error\n"
    "  --error-code CODE    code of those error answers (default 0xEE)\n"
    "  --noise N            N noise bytes before every frame\n"
    "  --notices MS         send a notice every MS milliseconds\n"
    "  --pace               keep to the line rate of 115200 baud 8N1\n"
    "  --short-error-every N\n"
    "                       answer every Nth request with an error answer that carries only\n"
    "                       the first byte of its code\n"
    "  --short-write-every N\n"
    "                       confirm every Nth write with only the first byte of the\n"
    "                       identifier written\n"
    "  --short-list-every N\n"
    "                       leave the last identifier and all values out of every Nth list\n"
    "                       answer, its count unchanged\n"
    "  --cut-value-every N  leave the last byte out of every Nth list answer\n"
    "  --unknown-id-every N\n"
    "                       put an identifier of a variable without a size first in every\n"
    "                       Nth list answer\n"
    "Output:\n"
    "  --log                one line on standard error for every frame taken from the line:\n"
    "                       t=MS since start, seq=, type=, len=, and what the board did\n"
    "                       (answer, error=CODE, ignored, dropped, and the faults applied)\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 stopped by a signal; 1 usage error; 2 the line could not be set up\n"
    "(pseudo-terminal, COM alias or device).\n";

// Values start at 256, above every character code, so a long option can never be mistaken for the
// 'h', ':' or '?' that getopt_long also returns. A new option needs an entry here, a row in
// kOptions, a case in main's switch and a line in kUsage.
enum Option {
    kPortDir = 256, kCom, kDevice, kCan, kUart, kNoLink, kTwi, kNoXbus, kFailComm, kFailTwi, kFailXbus,
    kTestTime, kRtc, kCalibration, kChurn, kDropEvery, kDropAfter, kCorruptEvery, kDelay, kErrorEvery, kErrorCode,
    kNoise, kNotices, kPace, kShortErrorEvery, kShortWriteEvery, kShortListEvery, kCutValueEvery, kUnknownIdEvery, kLog, kHelp,
    kVersion,
};

// The same statuses as brisko-cli's: a usage error is 1, a line that cannot be opened 2.
constexpr int kExitUsage = 1;
// Returned when no board could be started, after the arguments themselves were accepted.
constexpr int kExitNoLine = 2;

// The null third field makes getopt_long return the fourth, which main switches on. The row of
// zeros marks the end of the table and has to stay last.
const option kOptions[] = {
    {"port-dir", required_argument, nullptr, kPortDir},
    {"com", required_argument, nullptr, kCom},
    {"device", required_argument, nullptr, kDevice},
    {"can", required_argument, nullptr, kCan},
    {"uart", required_argument, nullptr, kUart},
    {"no-link", no_argument, nullptr, kNoLink},
    {"twi", required_argument, nullptr, kTwi},
    {"no-xbus", no_argument, nullptr, kNoXbus},
    {"fail-comm", required_argument, nullptr, kFailComm},
    {"fail-twi", required_argument, nullptr, kFailTwi},
    {"fail-xbus", no_argument, nullptr, kFailXbus},
    {"test-time", required_argument, nullptr, kTestTime},
    {"rtc", required_argument, nullptr, kRtc},
    {"calibration", required_argument, nullptr, kCalibration},
    {"churn", no_argument, nullptr, kChurn},
    {"drop-every", required_argument, nullptr, kDropEvery},
    {"drop-after", required_argument, nullptr, kDropAfter},
    {"corrupt-every", required_argument, nullptr, kCorruptEvery},
    {"delay", required_argument, nullptr, kDelay},
    {"error-every", required_argument, nullptr, kErrorEvery},
    {"error-code", required_argument, nullptr, kErrorCode},
    {"noise", required_argument, nullptr, kNoise},
    {"notices", required_argument, nullptr, kNotices},
    {"pace", no_argument, nullptr, kPace},
    {"short-error-every", required_argument, nullptr, kShortErrorEvery},
    {"short-write-every", required_argument, nullptr, kShortWriteEvery},
    {"short-list-every", required_argument, nullptr, kShortListEvery},
    {"cut-value-every", required_argument, nullptr, kCutValueEvery},
    {"unknown-id-every", required_argument, nullptr, kUnknownIdEvery},
    {"log", no_argument, nullptr, kLog},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Leaves the process directly, which is fine only because it is called while arguments are still
// being read: no board runs yet and no alias exists that would be left behind. Since it never
// returns, the cases in main that call it need no break.
[[noreturn]] void BadUsage(const std::string& text)
{
    std::fprintf(stderr, "brisko-board: %s\nTry 'brisko-board --help'.\n", text.c_str());
    std::exit(kExitUsage);
}

// Parses the whole text as one integer within low to high, or ends the program through BadUsage.
// Base 0 follows C notation, so 0xEE gives 238 and 010 gives 8, not 10.
long long Number(const char* name, const char* text, long long low, long long high)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    // Empty text needs its own test: strtoll then stops where it began, on the terminating zero,
    // just as it does after a complete number. A tail such as the x in 12x is caught by the second
    // test.
    if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high)
        BadUsage(std::string("bad value for --") + name + ": '" + text + "' (expected " + std::to_string(low) +
                 " to " + std::to_string(high) + ")");
    return v;
}

// Turns a comma-separated list into a bit mask, setting bit (item - shift) for each item. With
// shift 1, "2,7" sets bits 1 and 6 and gives 0x42; with shift 0, "0,3" gives 0x09. Repeated items
// change nothing. The caller's range must keep item - shift within 0 to 7, or the bit is lost or
// the shift is invalid.
uint8_t Mask(const char* name, const char* text, int low, int high, int shift)
{
    uint8_t mask = 0;
    std::string list(text);
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        // An empty item, as in "1,,3" or after a trailing comma, reaches Number as empty text and
        // is refused there.
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        mask |= static_cast<uint8_t>(1u << (Number(name, item.c_str(), low, high) - shift));
        if (comma == std::string::npos)
            return mask;
        start = comma + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    BoardOptions options;
    std::string device;
    // Keeps getopt_long from printing its own messages; BadUsage words them instead.
    opterr = 0;
    int c;
    // The leading colon makes a missing value come back as ':' rather than '?', so the two
    // mistakes get different messages. Options take effect in the order given, and a later one
    // overwrites an earlier one of the same name.
    while ((c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (c) {
        case kPortDir: options.portDir = optarg; break;
        // The range starts at 1, so a comNumber of 0 still means that --com was not given. The
        // check against --device and the automatic choice of a number both rely on that.
        case kCom: options.comNumber = static_cast<unsigned>(Number("com", optarg, 1, 255)); break;
        case kDevice: device = optarg; break;
        case kCan: options.capabilities.canCount = static_cast<uint8_t>(Number("can", optarg, 0, 255)); break;
        case kUart: options.capabilities.uartCount = static_cast<uint8_t>(Number("uart", optarg, 0, 255)); break;
        case kNoLink: options.capabilities.linkPresent = false; break;
        case kTwi: options.capabilities.twiDeviceCount = static_cast<uint8_t>(Number("twi", optarg, 0, 255)); break;
        case kNoXbus: options.capabilities.xbusTest = false; break;
        // Selections count from 1 but mask bits from 0, hence the shift of 1. TWI devices below
        // already count from 0.
        case kFailComm: options.capabilities.commFailMask = Mask("fail-comm", optarg, 1, 7, 1); break;
        case kFailTwi: options.capabilities.twiFailMask = Mask("fail-twi", optarg, 0, 3, 0); break;
        case kFailXbus: options.capabilities.xbusFail = true; break;
        case kTestTime: options.selfTestTime = std::chrono::milliseconds(Number("test-time", optarg, 0, 3600000)); break;
        case kRtc: options.rtcStart = static_cast<int32_t>(Number("rtc", optarg, INT32_MIN, INT32_MAX)); break;
        // The option takes the plain value, while the board keeps it in bits 21 to 25: 17 becomes
        // 17 << 21, or 0x2200000. The limit of 31 is the largest value that fits those five bits.
        case kCalibration: options.calibration = static_cast<uint32_t>(Number("calibration", optarg, 0, 31)) << 21; break;
        case kChurn: options.churn = true; break;
        case kDropEvery: options.faults.dropEveryNth = static_cast<unsigned>(Number("drop-every", optarg, 0, 1000000)); break;
        // Here 0 is not "off" as it is for the every-Nth options: it lets no answer out at all.
        // Off is -1, which is why the range reaches below zero.
        case kDropAfter: options.faults.dropAllAfter = static_cast<long>(Number("drop-after", optarg, -1, 1000000000)); break;
        case kCorruptEvery: options.faults.corruptCrcEveryNth = static_cast<unsigned>(Number("corrupt-every", optarg, 0, 1000000)); break;
        case kDelay: options.faults.delayMs = static_cast<unsigned>(Number("delay", optarg, 0, 60000)); break;
        case kErrorEvery: options.faults.errorEveryNth = static_cast<unsigned>(Number("error-every", optarg, 0, 1000000)); break;
        case kErrorCode: options.faults.errorCode = static_cast<uint16_t>(Number("error-code", optarg, 0, 0xFFFF)); break;
        case kNoise: options.faults.noiseBytes = static_cast<unsigned>(Number("noise", optarg, 0, 4096)); break;
        case kNotices: options.faults.noticeIntervalMs = static_cast<unsigned>(Number("notices", optarg, 0, 3600000)); break;
        case kPace: options.faults.pace = true; break;
        case kShortErrorEvery: options.faults.shortErrorEveryNth = static_cast<unsigned>(Number("short-error-every", optarg, 0, 1000000)); break;
        case kShortWriteEvery: options.faults.shortWriteEveryNth = static_cast<unsigned>(Number("short-write-every", optarg, 0, 1000000)); break;
        case kShortListEvery: options.faults.shortListEveryNth = static_cast<unsigned>(Number("short-list-every", optarg, 0, 1000000)); break;
        case kCutValueEvery: options.faults.cutValueEveryNth = static_cast<unsigned>(Number("cut-value-every", optarg, 0, 1000000)); break;
        case kUnknownIdEvery: options.faults.unknownIdEveryNth = static_cast<unsigned>(Number("unknown-id-every", optarg, 0, 1000000)); break;
        case kLog:
            // Called on the board's thread while main sits in sigwait. It captures nothing, so no
            // local of main has to outlive it.
            options.log = [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
                std::fflush(stderr);
            };
            break;
        case 'h':
        // Takes effect as soon as it is reached, so a bad option further left still ends in a
        // usage error, while anything to the right is not looked at.
        case kHelp: std::fputs(kUsage, stdout); return 0;
        case kVersion: std::printf("brisko-board %s\n", BRISKO_VERSION); return 0;
        case ':': BadUsage(std::string("option ") + argv[optind - 1] + " needs a value");
        default: BadUsage(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "?"));
        }
    }
    // GNU getopt_long moves plain arguments behind the options, so whatever is left from optind on
    // belongs to no option. The first one is named in the message.
    if (optind < argc)
        BadUsage(std::string("unexpected argument '") + argv[optind] + "'");
    // A device gets no alias, so a COM number would have nothing to apply to. An empty --device
    // counts as not given, both here and where the board is started.
    if (!device.empty() && options.comNumber != 0)
        BadUsage("--com and --device cannot be combined");

    // The board's thread inherits this mask, so the signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A closed terminal sends SIGHUP, whose default action would end the process without Stop and
    // leave the alias in the port directory.
    sigaddset(&stopSignals, SIGHUP);
    // Blocking has to come before the board starts, and not only for the thread's sake: a signal
    // that arrives while the line is being set up stays pending, and sigwait then returns with it
    // at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader of our output that goes away must not kill the board before it removes its alias.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    // Both functions return null on failure and leave the reason in error, which is printed below.
    std::unique_ptr<VirtualBoard> board = device.empty() ? VirtualBoard::StartOnPty(options, &error)
                                                         : VirtualBoard::StartOnDevice(device, options, &error);
    if (!board) {
        std::fprintf(stderr, "brisko-board: %s\n", error.c_str());
        return kExitNoLine;
    }
    // The number is 0 on a serial device, which has no alias to report.
    if (board->ComNumber() != 0)
        std::printf("brisko-board: COM%u on %s\n", board->ComNumber(), board->DevicePath().c_str());
    else
        std::printf("brisko-board: on %s\n", board->DevicePath().c_str());
    // Output to a pipe or file is buffered in full, and main now blocks until a signal. Without
    // the flush, a script waiting for this line to learn the COM number would not get it until the
    // board ended.
    std::fflush(stdout);

    int received = 0;
    // Which signal came makes no difference: each of the three leads to the same orderly stop and
    // exit status 0.
    sigwait(&stopSignals, &received);
    // Joins the board's thread and destroys the transport, which releases the alias, before main
    // returns.
    board->Stop();
    return 0;
}
