#!/usr/bin/env python3
"""The classroom rig's command line; the rig itself is the package classroom/ beside it
(its usage in classroom/main.py)."""

import sys

from classroom.main import main

if __name__ == "__main__":
    sys.exit(main())
