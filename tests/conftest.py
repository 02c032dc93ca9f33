# The suite's root: pytest puts this folder on sys.path, so every test folder imports the shared builders as
# `support.*` (one package, never a bare helper module per folder).
