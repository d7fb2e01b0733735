"""Expected texts of the command tree, shared by the end-to-end tests."""

ROOT_HELP = """\
Kavri CLI — manage your Kavri repositories

Usage:
  kavri [command]

Available Commands:
  auth        Authenticate with Kavri
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  org         Manage organizations
  repo        Manage repositories
  ssh-key     Manage SSH keys
  status      Show connection and auth status
  user        Manage your account

Flags:
  -h, --help   help for kavri

Use "kavri [command] --help" for more information about a command.
"""

# The root's usage text as the help command shows it for an unknown topic:
# the root has no flag then, so there is no Flags section.
ROOT_USAGE_WITHOUT_FLAGS = """\
Usage:
  kavri [command]

Available Commands:
  auth        Authenticate with Kavri
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  org         Manage organizations
  repo        Manage repositories
  ssh-key     Manage SSH keys
  status      Show connection and auth status
  user        Manage your account

Use "kavri [command] --help" for more information about a command.
"""


def group_help(summary, path, rows):
    width = max([11] + [len(name) for name, _ in rows])
    listing = "".join("  %s %s\n" % (name.ljust(width), text) for name, text in rows)
    name = path.split()[-1]
    return ("%s\n\nUsage:\n  %s [command]\n\nAvailable Commands:\n%s\nFlags:\n"
            "  -h, --help   help for %s\n\n"
            'Use "%s [command] --help" for more information about a command.\n'
            % (summary, path, listing, name, path))


# The children of each group, as its help lists them: the one place that names
# the leaf commands of a group (completion tests derive their lists from it).
GROUP_COMMANDS = {
    "auth": [
        ("login", "Log in with a personal access token"),
        ("logout", "Remove stored credentials"),
        ("status", "Show current authentication status"),
    ],
    "repo": [
        ("clone", "Clone a repository"),
        ("create", "Create a new repository"),
        ("delete", "Delete a repository"),
        ("fork", "Fork a repository"),
        ("link", "Show the share URL for a link-only repository"),
        ("list", "List your repositories"),
        ("set-visibility", "Change repository visibility"),
        ("view", "View repository details"),
    ],
    "ssh-key": [
        ("add", "Add an SSH key from a file"),
        ("delete", "Delete an SSH key by ID"),
        ("list", "List your SSH keys"),
    ],
    "org": [
        ("create", "Create a new organization"),
        ("list", "List your organizations"),
        ("rename", "Change an organization's name"),
        ("view", "View organization details and members"),
    ],
    "user": [
        ("rename", "Change your username"),
    ],
}

GROUP_SUMMARIES = {
    "auth": "Authenticate with Kavri",
    "repo": "Manage repositories",
    "ssh-key": "Manage SSH keys",
    "org": "Manage organizations",
    "user": "Manage your account",
}

GROUP_HELP = {name: group_help(GROUP_SUMMARIES[name], "kavri " + name, rows)
              for name, rows in GROUP_COMMANDS.items()}

COMPLETION_HELP = """\
Generate the autocompletion script for kavri for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  kavri completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "kavri completion [command] --help" for more information about a command.
"""

HELP_FOR_HELP = """\
Help provides help for any command in the application.
Simply type kavri help [path to command] for full details.

Usage:
  kavri help [command] [flags]

Flags:
  -h, --help   help for help
"""

HELP_FLAG = "  -h, --help   help for %s\n"

# Every leaf: its words, summary, usage line and flag block (with the help flag).
LEAVES = [
    ("auth login", "Log in with a personal access token", "kavri auth login [flags]",
     "  -h, --help           help for login\n"
     "      --host string    Kavri server URL\n"
     "      --token string   Personal access token\n"),
    ("auth logout", "Remove stored credentials", "kavri auth logout [flags]", None),
    ("auth status", "Show current authentication status", "kavri auth status [flags]", None),
    ("repo list", "List your repositories", "kavri repo list [flags]", None),
    ("repo create", "Create a new repository", "kavri repo create <name> [flags]",
     "  -d, --description string   Repository description\n"
     "  -h, --help                 help for create\n"
     "  -o, --org string           Create under organization\n"
     '  -v, --visibility string    Visibility: private, link_only, public (default "private")\n'),
    ("repo view", "View repository details", "kavri repo view <owner/repo> [flags]", None),
    ("repo clone", "Clone a repository", "kavri repo clone <owner/repo> [flags]", None),
    ("repo set-visibility", "Change repository visibility",
     "kavri repo set-visibility <owner/repo> <private|public|link_only> [flags]", None),
    ("repo link", "Show the share URL for a link-only repository",
     "kavri repo link <owner/repo> [flags]", None),
    ("repo fork", "Fork a repository", "kavri repo fork <owner/repo> [flags]",
     "  -h, --help          help for fork\n"
     "  -n, --name string   Name for the forked repository\n"
     "  -o, --org string    Fork to organization\n"),
    ("repo delete", "Delete a repository", "kavri repo delete <owner/repo> [flags]",
     "  -h, --help   help for delete\n"
     "      --yes    Skip confirmation\n"),
    ("ssh-key list", "List your SSH keys", "kavri ssh-key list [flags]", None),
    ("ssh-key add", "Add an SSH key from a file",
     "kavri ssh-key add <name> <public-key-file> [flags]", None),
    ("ssh-key delete", "Delete an SSH key by ID", "kavri ssh-key delete <key-id> [flags]", None),
    ("org list", "List your organizations", "kavri org list [flags]", None),
    ("org create", "Create a new organization", "kavri org create <name> [flags]",
     "  -d, --description string    Description\n"
     "      --display-name string   Display name\n"
     "  -h, --help                  help for create\n"),
    ("org view", "View organization details and members", "kavri org view <name> [flags]", None),
    ("org rename", "Change an organization's name",
     "kavri org rename <current-name> <new-name> [flags]", None),
    ("user rename", "Change your username", "kavri user rename <new-username> [flags]", None),
    ("status", "Show connection and auth status", "kavri status [flags]", None),
]


def leaf_usage(words, usage_line, flags):
    name = words.split()[-1]
    return "Usage:\n  %s\n\nFlags:\n%s" % (usage_line, flags or HELP_FLAG % name)


def leaf_help(words, summary, usage_line, flags):
    return summary + "\n\n" + leaf_usage(words, usage_line, flags)
