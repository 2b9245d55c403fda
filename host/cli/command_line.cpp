#include "host/cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "hmi/trace_control.h"

namespace Hmi {
namespace Host {

namespace {

constexpr std::size_t kUsageWidth = 100;

// Edits (insertions, deletions, substitutions, swaps of neighbours) from `a` to `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The candidate closest to `word`, when it is close enough to be what was meant: at most a third
// of its letters off, and at least one. Empty when none is.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = EditDistance(word, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string closest = Closest(word, candidates);
    return closest.empty() ? std::string() : " (did you mean \"" + closest + "\"?)";
}

// "a, b, c or d" (with `last` " or ")
std::string Listed(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += i == 0 ? "" : i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

// The long names of an app's options, "--name", help and version included.
void AddOptionNames(const CLI::App& app, std::vector<std::string>& names) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
    }
}

// "--name PLACEHOLDER", "--flag" or, for a positional, its name.
std::string OptionUsage(const CLI::Option& option) {
    if (option.get_positional()) {
        return option.get_name(true);
    }
    std::string text = option.get_name();
    // The placeholder without the validators' ranges, which --help adds after ':[' or ':('.
    std::string type = option.get_type_name();
    if (!type.empty()) {
        for (const char* range : {":[", ":("}) {
            const std::size_t at = type.find(range);
            if (at != std::string::npos) {
                type.erase(at);
            }
        }
        text += " " + type;
    }
    return option.get_required() ? text : "[" + text + "]";
}

}  // namespace

CommandLine::CommandLine()
    : m_app("Runs the hierarchy service proxy module on a simulated runtime and plant.") {
    m_app.name("hmi-host");
    m_app.require_subcommand(1);
    // Global options may stand before or after the command.
    m_app.fallthrough();
    // The same command line on every system: options start with "-", and a path that starts
    // with "/" is a path, on Windows too. Set before the commands, which inherit it.
    m_app.allow_windows_style_options(false);

    m_app
        .add_option("--module", m_globals.modulePath,
                    "The module to load (default: the one beside hmi-host)")
        ->type_name("PATH");
    m_app
        .add_option("--trace", m_traceSpec,
                    "Trace levels and flags, as in HMI_TRACE (MODULE=LEVEL[+FLAG...],...)")
        ->type_name("SPEC");
    m_app.add_option("--trace-file", m_traceFile, "Write traces to this file instead of stderr")
        ->type_name("FILE");
    m_app.set_version_flag("--version", std::string("hmi-host ") + HMI_HOST_VERSION,
                           "Print the version and exit");
    m_app.footer(
        "Run \"hmi-host COMMAND --help\" for a command's options and exit statuses; 2 is a usage "
        "error.");

    for (const Command& command : Commands()) {
        CLI::App* sub = m_app.add_subcommand(command.name, command.summary);
        sub->footer(command.exits);
        m_commands.emplace_back(sub, command.setup(*sub));
    }
}

namespace {

// An argument as a shell would need it written again.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() &&
        argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_./=:,+%@") == std::string::npos) {
        return argument;
    }
    std::string quoted = "'";
    for (const char c : argument) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

int CommandLine::Run(int argc, char** argv) {
    m_globals.commandLine = "hmi-host";
    for (int i = 1; i < argc; ++i) {
        m_globals.commandLine += " " + Quoted(argv[i]);
    }
    try {
        m_app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        const std::optional<std::string> explained =
            Explain(failure, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
        if (!explained.has_value()) {
            const int code = m_app.exit(failure);
            return code == 0 ? kExitSuccess : kExitUsage;
        }
        Complain(*explained);
        std::fputs("Run with --help for more information.\n", stderr);
        return kExitUsage;
    }

    if (!m_traceFile.empty() && !Tracing::SetTraceFile(m_traceFile)) {
        Complain("--trace-file: cannot open " + m_traceFile);
        return kExitUsage;
    }
    if (!m_traceSpec.empty()) {
        std::string error;
        if (!Tracing::ApplyTraceSpec(m_traceSpec, &error)) {
            Complain("--trace: " + error);
            return kExitUsage;
        }
    }
    for (const auto& [sub, run] : m_commands) {
        if (sub->parsed()) {
            return run(m_globals);
        }
    }
    // require_subcommand(1) lets no parse through without one.
    return kExitUsage;
}

std::optional<std::string> CommandLine::Explain(const CLI::ParseError& failure,
                                                const std::vector<std::string>& args) const {
    if (failure.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return std::nullopt;
    }
    std::vector<std::string> commands;
    const CLI::App* parsed = nullptr;
    for (const auto& [sub, run] : m_commands) {
        commands.push_back(sub->get_name());
        parsed = sub->parsed() ? sub : parsed;
    }
    // What was left over, the command's and then what fell through to the program.
    std::vector<std::string> left;
    if (parsed != nullptr) {
        left = parsed->remaining();
    }
    for (const std::string& arg : m_app.remaining()) {
        left.push_back(arg);
    }
    const auto option = std::find_if(left.begin(), left.end(), [](const std::string& arg) {
        return arg.size() > 1 && arg[0] == '-';
    });
    // Named after the command when it stood after the command's name.
    bool ofCommand = false;
    if (parsed != nullptr && option != left.end()) {
        const auto named = std::find(args.begin(), args.end(), parsed->get_name());
        ofCommand = std::find(named, args.end(), *option) != args.end();
    }
    if (parsed == nullptr) {
        const auto word = std::find_if(left.begin(), left.end(), [](const std::string& arg) {
            return arg.empty() || arg[0] != '-';
        });
        if (word != left.end() && (option == left.end() || word < option)) {
            return "unknown command \"" + *word + "\"" + DidYouMean(*word, commands) +
                   "; the commands are " + Listed(commands, " and ");
        }
        if (option == left.end()) {
            return "a command is required: " + Listed(commands, " or ");
        }
    }
    if (option == left.end()) {
        return std::nullopt;
    }
    // "--name=value" is the option "--name".
    const std::string name = option->substr(0, option->find('='));
    std::vector<std::string> names;
    AddOptionNames(m_app, names);
    if (parsed != nullptr) {
        AddOptionNames(*parsed, names);
    }
    return (ofCommand ? parsed->get_name() + ": " : std::string()) + "unknown option \"" + name +
           "\"" + DidYouMean(name, names);
}

std::string CommandLine::UsageList() const {
    std::string list;
    for (const auto& [sub, run] : m_commands) {
        list += "# " + sub->get_description() + "\n";
        const std::string head = "hmi-host " + sub->get_name();
        std::string line = head;
        for (const CLI::Option* option : sub->get_options()) {
            if (option == sub->get_help_ptr()) {
                continue;
            }
            const std::string usage = OptionUsage(*option);
            if (line.size() + 1 + usage.size() > kUsageWidth) {
                list += line + "\n";
                line = std::string(head.size(), ' ');
            }
            line += " " + usage;
        }
        list += line + "\n";
    }
    return list;
}

}  // namespace Host
}  // namespace Hmi
