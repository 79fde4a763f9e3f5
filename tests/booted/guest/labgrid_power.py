"""labgrid's own ExternalPowerDriver, from the recipe's environment file,
switching the strip: one line per action with socket 1's raw value after it
(3 on, 0 off), or the exception that labgrid raised.

    labgrid_power.py ENV_YAML COUNTS ACTION...
"""
import sys

from labgrid import Environment


def socket_and_sets(counts):
    value, sets = None, 0
    try:
        lines = open(counts)
    except FileNotFoundError:
        return value, sets
    with lines:
        for line in lines:
            words = line.split()
            if words[:2] == ["socket", "1"]:
                value = words[2]
            if words[:2] == ["set", "3"]:
                sets = int(words[2])
    return value, sets


def main():
    env_file, counts, actions = sys.argv[1], sys.argv[2], sys.argv[3:]
    target = Environment(env_file).get_target("main")
    power = target.get_driver("ExternalPowerDriver")
    for action in actions:
        _, before = socket_and_sets(counts)
        try:
            getattr(power, action)()
        except Exception as error:  # what labgrid raises is the answer
            print(f"{action}: raised {type(error).__name__}: {error}")
            continue
        value, after = socket_and_sets(counts)
        more = f", {after - before} more sets" if action == "cycle" else ""
        print(f"{action}: socket 1 = {value}{more}")


main()
