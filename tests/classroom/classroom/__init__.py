"""The classroom rig: a class of QEMU machines writing one bank on Samba and nfs-ganesha.

    common       constants, log, run, Skip, free_port
    guest_image  the guests' kernel, its modules, the initramfs and its cpio archives
    servers      Server, Samba, Ganesha
    guests       Guest (a QEMU machine), HostWriter (a writer on the server's disk)
    network      Relay, Capture, Marks, listening and accepted sockets
    lesson       Lesson: one scenario on one file system, and the bank's judging
    events       the ev_* events, SCENARIOS and PAUSES
    forms        Rig and the bench, wire, class and pause forms with their figures
    main         the command line (rig.py calls it)
    wire         the reader of the captures (also a command of its own)
"""
