// A published post's byline: author, publication date and reading time.
import { formatDate, readingTime } from './format.js';

export default function PostMeta({ post }) {
  return (
    <p className="meta">
      <span className="meta__author" dir="auto">
        {post.author}
      </span>
      <span aria-hidden="true"> · </span>
      <time dateTime={post.published_at}>{formatDate(post.published_at)}</time>
      <span aria-hidden="true"> · </span>
      <span>{readingTime(post.minutes)}</span>
    </p>
  );
}
