"""Builders shared by the test folders: order and instrument dicts, and helpers per component."""
