// Read-only query commands: the host writes no start record for them and the
// page folds their repeated answers. The host holds the same list.
import queryCommands from './query_commands.json' with { type: 'json' };

export function isQueryCommand(command) {
  return queryCommands.prefixes.some((prefix) => command.startsWith(prefix)) ||
    queryCommands.names.includes(command);
}
