#include "host/cli/command_line.h"

#include "hmi/trace_control.h"

namespace Hmi {
namespace Host {

namespace {

constexpr std::size_t kUsageWidth = 100;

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

    for (const Command& command : Commands()) {
        CLI::App* sub = m_app.add_subcommand(command.name, command.summary);
        m_commands.emplace_back(sub, command.setup(*sub));
    }
}

int CommandLine::Run(int argc, char** argv) {
    try {
        m_app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        const int code = m_app.exit(failure);
        return code == 0 ? kExitSuccess : kExitUsage;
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
