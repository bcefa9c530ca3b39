// The writing studio: the signed-in writer's own posts, most recently changed first, each with its
// state, its last change and the ways to edit or delete it.
import { Link, router } from '@inertiajs/react';
import Layout from '../components/Layout.jsx';
import { formatDate, formatDateTime } from '../components/format.js';

function DeleteButton({ post }) {
  const remove = (event) => {
    event.preventDefault();
    if (window.confirm(`Delete “${post.title}”? This can't be undone.`)) {
      router.delete(`/studio/posts/${post.id}`);
    }
  };
  return (
    <form method="post" action={`/studio/posts/${post.id}`} onSubmit={remove} className="inline-form">
      <input type="hidden" name="_method" value="DELETE" />
      <button type="submit" className="link-button link-button--danger">
        Delete<span className="visually-hidden"> “{post.title}”</span>
      </button>
    </form>
  );
}

function Row({ post }) {
  return (
    <tr>
      <th scope="row">
        <span className="studio__title" dir="auto">
          {post.title}
        </span>
        <span className="category" dir="auto">
          {post.category}
        </span>
      </th>
      <td>
        {post.published_at ? (
          <>
            Published <time dateTime={post.published_at}>{formatDate(post.published_at)}</time>
          </>
        ) : (
          <span className="badge">Draft</span>
        )}
      </td>
      <td data-label="Last change">
        <time dateTime={post.updated_at}>{formatDateTime(post.updated_at)}</time>
      </td>
      <td className="studio__actions">
        <Link href={`/studio/posts/${post.id}/edit`}>
          Edit<span className="visually-hidden"> “{post.title}”</span>
        </Link>
        <DeleteButton post={post} />
      </td>
    </tr>
  );
}

export default function Studio({ posts }) {
  return (
    <Layout wide>
      <div className="studio__head">
        <h1 className="page-title">Writing studio</h1>
        <Link href="/studio/posts/new" className="button">
          New post
        </Link>
      </div>
      {posts.length > 0 ? (
        <div className="table-scroll">
          <table className="studio">
            <thead>
              <tr>
                <th scope="col">Post</th>
                <th scope="col">State</th>
                <th scope="col">Last change</th>
                <th scope="col">
                  <span className="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {posts.map((post) => (
                <Row key={post.id} post={post} />
              ))}
            </tbody>
          </table>
        </div>
      ) : (
        <div className="empty">
          <p>You haven't written anything yet.</p>
          <p>
            <Link href="/studio/posts/new">Start your first post</Link>: it stays a draft until you publish it.
          </p>
        </div>
      )}
    </Layout>
  );
}
