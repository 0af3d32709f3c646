#!/usr/bin/env python3
"""The end-to-end runs' private Xvfb is the run's own: when the picked number is held by a server of
another run (two runs that picked the same free number at once), the run passes it over and
starts its server on another number, whose lock names the run's server; it never hands back the
display of a server it did not start.

usage: e2e_processes_test.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_processes  # noqa: E402


def main():
    other, other_name = e2e_processes.start_xvfb("640x480")
    mine = None
    try:
        taken = int(other_name[1:])
        picker = e2e_processes.free_display_number
        answers = [taken]

        # The picker calls `taken` free once, as it did for a run that started its server on the
        # number just after the picker looked.
        def racing_picker(first, last, at_random=False):
            return answers.pop() if answers else picker(first, last, at_random)

        e2e_processes.free_display_number = racing_picker
        try:
            mine, name = e2e_processes.start_xvfb("640x480")
        finally:
            e2e_processes.free_display_number = picker
        assert name != other_name, "the run took %s, the display of a server it did not start" % name
        assert e2e_processes.serves_display(mine, int(name[1:])), "%s is not held by the run's server" % name
        assert other.poll() is None, "the other run's server ended"
        print("the run passed over %s (another run's) and started its own server on %s" % (other_name, name))
    finally:
        for server in (mine, other):
            if server and server.poll() is None:
                server.terminate()  # in order: it takes its lock and socket with it
                server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
